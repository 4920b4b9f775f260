#include "updater/transport.hpp"
#include "shell/curl_handles.hpp"
#include "shell/http_fields.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "shell/plugins/http_status.hpp"
#include "updater/error.hpp"

namespace pelmora::updater {
namespace {

void initialise_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using shell::http_fields::iequals;
using shell::http_fields::trim;

struct Transfer {
  CURL *easy = nullptr;
  const ResponseHandler *on_response = nullptr;
  const ChunkHandler *on_chunk = nullptr;
  HeaderList headers;
  bool answered = false; // on_response was called
  bool stopped = false;  // on_response asked to stop
  std::exception_ptr failure;

  // Hands the final response to the caller once; false when the body is not wanted.
  bool answer() {
    if (answered)
      return !stopped;
    answered = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    try {
      stopped = !(*on_response)(status, headers);
    } catch (...) {
      failure = std::current_exception();
      stopped = true;
    }
    return !stopped;
  }
};

size_t on_header(char *data, size_t size, size_t count, void *user) {
  auto &t = *static_cast<Transfer *>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.headers.clear(); // a new response: a redirect or an interim one came before
    return line.size();
  }
  if (auto colon = line.find(':'); colon != std::string_view::npos)
    t.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                           std::string(trim(line.substr(colon + 1))));
  return line.size();
}

size_t on_body(char *data, size_t size, size_t count, void *user) {
  auto &t = *static_cast<Transfer *>(user);
  const size_t n = size * count;
  if (!t.answer())
    return CURL_WRITEFUNC_ERROR;
  try {
    (*t.on_chunk)(std::string_view(data, n));
  } catch (...) {
    t.failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

} // namespace

const std::string *find_header(const HeaderList &headers, std::string_view name) {
  for (const auto &[key, value] : headers)
    if (iequals(key, name))
      return &value;
  return nullptr;
}

std::string status_line(long status) {
  std::string_view reason = shell::plugins::http::status_text(status);
  return std::to_string(status) + " " +
         (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

void get(const std::string &url, const HeaderList &headers, const TransportOptions &options,
         const ResponseHandler &on_response, const ChunkHandler &on_chunk) {
  initialise_curl();
  shell::CurlEasy easy(curl_easy_init());
  if (!easy)
    throw Error(ErrorKind::network, "cannot create an HTTP request");
  CURL *h = easy.get();
  char error[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.easy = h;
  transfer.on_response = &on_response;
  transfer.on_chunk = &on_chunk;

  shell::CurlSlist header_list;
  for (const auto &[name, value] : headers) {
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      throw Error(ErrorKind::network, "invalid header value for " + name);
    curl_slist *grown = curl_slist_append(header_list.get(), (name + ": " + value).c_str());
    if (!grown)
      throw Error(ErrorKind::network, "cannot build the request headers");
    (void)header_list.release();
    header_list.reset(grown);
  }
  shell::CurlSlist connect_to;
  for (const auto &entry : options.connect_to) {
    curl_slist *grown = curl_slist_append(connect_to.get(), entry.c_str());
    (void)connect_to.release();
    connect_to.reset(grown);
  }

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  shell::use_verified_https_only(h);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.low_speed_seconds);
  curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  if (options.ca_file)
    curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
  if (connect_to)
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode rc = curl_easy_perform(h);
  if (transfer.failure)
    std::rethrow_exception(transfer.failure);
  if (transfer.stopped)
    return;
  if (rc != CURLE_OK) {
    std::string text = "error sending request for url (" + url + "): " + curl_easy_strerror(rc);
    if (error[0])
      text += ": " + std::string(error);
    throw Error(ErrorKind::network, text);
  }
  // A response without a body reaches the caller here.
  transfer.answer();
  if (transfer.failure)
    std::rethrow_exception(transfer.failure);
}

Response get_whole(const std::string &url, const HeaderList &headers,
                   const TransportOptions &options) {
  Response response;
  get(
      url, headers, options,
      [&](long status, const HeaderList &received) {
        response.status = status;
        response.headers = received;
        return true;
      },
      [&](std::string_view chunk) { response.body.append(chunk); });
  return response;
}

} // namespace pelmora::updater
