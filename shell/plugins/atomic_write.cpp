/*
 * Replaces files as a whole and reads them back. New content goes to a temporary file in the
 * target's own directory, is flushed and closed, and is then renamed over the target, so a reader
 * opening the target finds the old content or the new, not a part. A process that dies before the
 * rename leaves its temporary file behind; the cleanup finds such files by the name pattern the
 * writer uses, so both must share it. Failures of the writing and reading calls are thrown as
 * std::system_error carrying errno.
 */
#include "shell/plugins/atomic_write.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace shell::plugins {
namespace {

// Reads errno at the throw, so no other system call may come between the failure and this call.
[[noreturn]] void throw_errno(const std::string &what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Owns one descriptor and is not copyable, so it is closed once. A negative value stands for a
// failed open or an already closed file, and the destructor leaves it alone.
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
    // Cleared before the close, so that the destructor does not close the same number again when
    // this throws; by then it could belong to another file.
    fd_ = -1;
    if (::close(fd) != 0)
      throw_errno(what);
  }

private:
  int fd_;
};

std::string file_kind(mode_t mode) {
  if (S_ISDIR(mode))
    return "a directory";
  if (S_ISFIFO(mode))
    return "a FIFO";
  if (S_ISSOCK(mode))
    return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode))
    return "a device";
  return "no regular file";
}

// One write may take only part of the data: of 10000 bytes with 4096 taken, the loop goes on with
// the remaining 5904. A call interrupted by a signal is repeated with the same data.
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

// Creates missing parents first, by recursion that stops at an existing directory or an empty
// path. With only `a` present, `a/b/c` makes `a/b`, then `a/b/c`. New directories are open to the
// owner alone; existing ones keep their mode.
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

// The temporary files of a write to `target` are named this, then six characters of mkostemp.
std::string temporary_prefix(const std::filesystem::path &target) {
  return "." + target.filename().string() + ".tmp-";
}

} // namespace

void write_file_atomically(const std::filesystem::path &target, std::string_view content,
                           mode_t mode) {
  write_file_atomically(
      target, [content](const ContentSink &sink) { sink(content); }, mode);
}

void write_file_atomically(const std::filesystem::path &target,
                           const std::function<void(const ContentSink &)> &produce, mode_t mode) {
  // A bare file name has an empty parent, which could not be opened for the flush at the end; "."
  // names the same place.
  const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  make_directories_in(dir);

  // The same directory keeps the rename within one file system, as rename requires. For
  // `state.json` the template is `.state.json.tmp-XXXXXX`.
  std::string tmpl = (dir / (temporary_prefix(target) + "XXXXXX")).string();
  Fd file(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (file.get() < 0)
    throw_errno("cannot create a temporary file beside " + target.string());
  // Copied only after mkostemp has replaced the X characters in `tmpl` with the real name.
  const std::string tmp_path = tmpl;
  try {
    // mkostemp creates the file for its owner only. fchmod sets exactly `mode`, which the umask
    // does not reduce, and does so before any content is written.
    if (::fchmod(file.get(), mode) != 0)
      throw_errno("cannot set the mode of " + tmp_path);
    const std::string what = "cannot write " + tmp_path;
    produce([&](std::string_view piece) { write_all(file.get(), piece, what); });
    // Flushed before the rename; otherwise a crash could leave the new name pointing at content
    // that never reached the disk.
    if (::fsync(file.get()) != 0)
      throw_errno("cannot flush " + tmp_path);
    file.close_checked("cannot close " + tmp_path);
    if (::rename(tmp_path.c_str(), target.c_str()) != 0)
      throw_errno("cannot replace " + target.string());
  } catch (...) {
    ::unlink(tmp_path.c_str());
    // Whatever failed, an exception from `produce` included, the target is untouched and the
    // temporary file is removed.
    throw;
  }
  // The rename is durable only once the directory entry is flushed too.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // An error here comes after the rename: the target already has the new content, and only its
  // durability is in doubt.
  if (dir_fd.get() < 0 || ::fsync(dir_fd.get()) != 0)
    throw_errno("cannot flush directory " + dir.string());
}

void create_private_directories(const std::filesystem::path &dir) { make_directories_in(dir); }

namespace {

bool is_temporary_of(const std::filesystem::path &candidate, const std::filesystem::path &target) {
  const std::string prefix = temporary_prefix(target);
  const std::string name = candidate.filename().string();
  // The exact length keeps out longer names with the same start. For `state.json` the prefix has
  // 16 characters, so a match has 22.
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix))
    return false;
  // mkostemp's six characters are letters and digits.
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

} // namespace

// A leftover looks just like the temporary file of a write still under way, so call this only
// while nothing is writing `target`. A directory that cannot be opened gives 0, and a file that
// cannot be removed is not counted.
std::size_t remove_stale_temporaries(const std::filesystem::path &target) {
  const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  std::size_t removed = 0;
  for (; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, so that one entry whose kind cannot be read does not end the loop.
    // symlink_status does not follow links, so a link with a matching name stays.
    std::error_code kind_ec;
    if (!is_temporary_of(it->path(), target) ||
        it->symlink_status(kind_ec).type() != std::filesystem::file_type::regular)
      continue;
    if (::unlink(it->path().c_str()) == 0)
      ++removed;
  }
  return removed;
}

std::string read_whole_file(const std::filesystem::path &path) {
  // Opened without waiting: a FIFO in the file's place would otherwise block until some writer
  // came, holding up whoever reads it (and the exit that waits for that reader).
  Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0)
    throw_errno("cannot open " + path.string());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    throw_errno("cannot read " + path.string());
  // Checked on the open descriptor, not the path, so the file examined is the one read below.
  // errno is set by hand because fstat succeeded and left no error to report.
  if (!S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    throw_errno("cannot read " + path.string() + ": it is " + file_kind(info.st_mode) +
                ", not a regular file");
  }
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
