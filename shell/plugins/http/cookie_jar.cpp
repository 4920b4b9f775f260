/*
 * Holds the cookies in a libcurl share handle and mirrors them in a Netscape-format file. The
 * constructor prepares the file and feeds its cookie lines into the share through a short-lived
 * easy handle; save reads them back through another and replaces the file. Request handles on
 * several threads can use the share together because curl calls lock and unlock around its access.
 */
#include "cookie_jar.hpp"

#include "shell/plugins/atomic_write.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace shell::plugins::http {

namespace {

constexpr std::string_view jar_header = "# Netscape HTTP Cookie File\n";

// A cookie line of the jar format: seven tab-separated fields. "#HttpOnly_" marks a cookie, any
// other '#' a comment.
bool is_cookie_line(std::string_view line) {
  if (line.empty())
    return false;
  if (line.front() == '#' && !line.starts_with("#HttpOnly_"))
    return false;
  // Seven fields have six tabs between them; an empty last field still counts.
  return std::count(line.begin(), line.end(), '\t') == 6;
}

} // namespace

CookieJar::CookieJar(std::filesystem::path file) : file_(std::move(file)) {
  ensure_curl_initialised();
  if (file_.has_parent_path())
    create_private_directories(file_.parent_path());
  // Left by a save that a kill cut short; the jar is opened before any request can save it.
  remove_stale_temporaries(file_);
  // Created when missing, without waiting on a FIFO in its place: reading refuses anything but a
  // regular file.
  int fd = ::open(file_.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), "cannot open " + file_.string());
  ::close(fd);
  const std::string text = read_whole_file(file_);

  share_.reset(curl_share_init());
  if (!share_)
    throw std::runtime_error("cannot create the cookie share");
  curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CookieJar::lock);
  curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CookieJar::unlock);
  // The callbacks get this pointer back, so the jar must stay at one address while the share
  // exists.
  curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);

  CurlEasy loader(curl_easy_init());
  if (!loader)
    throw std::runtime_error("cannot create a curl handle");
  curl_easy_setopt(loader.get(), CURLOPT_SHARE, share_.get());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline ends at the end of the text.
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (is_cookie_line(line))
      curl_easy_setopt(loader.get(), CURLOPT_COOKIELIST, line.c_str());
    start = end + 1;
  }
}

CookieJar::~CookieJar() = default;

void CookieJar::save() {
  // Held from reading the share to replacing the file, so that an older snapshot cannot overwrite
  // a newer one.
  std::lock_guard guard(save_mutex_);
  CurlEasy reader(curl_easy_init());
  if (!reader)
    throw std::runtime_error("cannot create a curl handle");
  curl_easy_setopt(reader.get(), CURLOPT_SHARE, share_.get());
  curl_slist *raw = nullptr;
  if (curl_easy_getinfo(reader.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK)
    throw std::runtime_error("cannot read the cookie jar");
  CurlSlist cookies(raw);
  std::string text(jar_header);
  for (auto *item = cookies.get(); item; item = item->next) {
    text += item->data;
    text += '\n';
  }
  write_file_atomically(file_, text, 0600);
}

// Each kind of data has its own mutex. The access argument is ignored, so readers exclude each
// other too.
void CookieJar::lock(CURL *, curl_lock_data data, curl_lock_access, void *self) {
  static_cast<CookieJar *>(self)->locks_[data].lock();
}

void CookieJar::unlock(CURL *, curl_lock_data data, void *self) {
  static_cast<CookieJar *>(self)->locks_[data].unlock();
}

} // namespace shell::plugins::http
