#include "shell/plugins/atomic_write.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace shell::plugins {
namespace {

[[noreturn]] void throw_errno(const std::string &what) {
  throw std::system_error(errno, std::generic_category(), what);
}

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing can report a deferred write error, so the caller must see it.
  void close_checked(const std::string &what) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
      throw_errno(what);
  }

private:
  int fd_;
};

void write_all(int fd, std::string_view data, const std::string &what) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw_errno(what);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void make_directories_in(const std::filesystem::path &dir) {
  if (dir.empty())
    return;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec))
    return;
  make_directories_in(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) == 0)
    return;
  if (errno != EEXIST)
    throw_errno("cannot create directory " + dir.string());
  if (!std::filesystem::is_directory(dir, ec)) // made by someone else meanwhile, or not a directory
    throw std::system_error(ENOTDIR, std::generic_category(),
                            "cannot create directory " + dir.string());
}

} // namespace

void write_file_atomically(const std::filesystem::path &target, std::string_view content,
                           mode_t mode) {
  const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  make_directories_in(dir);

  std::string tmpl = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  Fd file(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (file.get() < 0)
    throw_errno("cannot create a temporary file beside " + target.string());
  const std::string tmp_path = tmpl;
  try {
    if (::fchmod(file.get(), mode) != 0)
      throw_errno("cannot set the mode of " + tmp_path);
    write_all(file.get(), content, "cannot write " + tmp_path);
    if (::fsync(file.get()) != 0)
      throw_errno("cannot flush " + tmp_path);
    file.close_checked("cannot close " + tmp_path);
    if (::rename(tmp_path.c_str(), target.c_str()) != 0)
      throw_errno("cannot replace " + target.string());
  } catch (...) {
    ::unlink(tmp_path.c_str());
    throw;
  }
  // The rename is durable only once the directory entry is flushed too.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0 || ::fsync(dir_fd.get()) != 0)
    throw_errno("cannot flush directory " + dir.string());
}

void create_private_directories(const std::filesystem::path &dir) { make_directories_in(dir); }

std::string read_whole_file(const std::filesystem::path &path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0)
    throw_errno("cannot open " + path.string());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw_errno("cannot read " + path.string());
    }
    if (n == 0)
      break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

} // namespace shell::plugins
