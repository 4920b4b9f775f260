/*
 * Unpacks a gzip-compressed tar held in memory, reading it once from front to back with one
 * libarchive handle and writing to disk with another. Each entry passes place_of, which strips the
 * shared top folder, and its type and link target are checked before its header is written.
 * Because the checks run entry by entry, a refusal can come after earlier entries are already on
 * disk. The top folder's own mode and time are held back until the disk writer has been closed.
 */
#include "updater/package.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "updater/error.hpp"

namespace pelmora::updater {
namespace {

struct ReadDeleter {
  void operator()(archive *a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive *a) const { archive_write_free(a); }
};

[[noreturn]] void refuse(std::string_view path, std::string_view why) {
  throw Error(ErrorKind::unsafe_archive,
              "The update package holds an entry that is not unpacked: " + std::string(path) +
                  " (" + std::string(why) + ")");
}

// The message is copied into the Error before unwinding frees the handle that owns it. libarchive
// may have no text to give, hence the fallback.
[[noreturn]] void archive_failed(archive *a, std::string_view what) {
  const char *text = archive_error_string(a);
  throw Error(ErrorKind::io, std::string(what) + ": " + (text ? text : "unknown archive error"));
}

// Empty and "." parts are dropped, so "./a//b/" gives {"a", "b"} and "./" gives nothing. ".." is
// kept for the callers to judge.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".")
      out.emplace_back(part);
    if (slash == std::string_view::npos)
      break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The entry's place below the bundle directory: its path less the first component, which must be
// `top` once the first entry has set it. Nothing for the top-level directory itself.
std::optional<std::string> place_of(std::string_view path, std::string &top) {
  // For "app/bin/run" the first call sets `top` to "app" and the result is "bin/run"; "app/" gives
  // nothing. "./" also gives nothing, but leaves `top` unset.
  if (path.starts_with('/'))
    refuse(path, "absolute path");
  auto parts = components(path);
  std::string rest;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..")
      refuse(path, "leads upwards with ..");
    if (i == 0) {
      // Entries of two folders would be merged into one bundle, the later one's files winning.
      if (top.empty())
        top = parts[0];
      else if (parts[0] != top)
        refuse(path, "outside the package's one top-level folder " + top);
      continue;
    }
    if (!rest.empty())
      rest += '/';
    rest += parts[i];
  }
  if (rest.empty())
    return std::nullopt;
  return rest;
}

// A link target may climb from the link's directory at most to the bundle directory and then
// only descend: ".." after a name could climb through another link and out.
void check_link_target(std::string_view entry, const std::string &place, std::string_view target) {
  if (target.empty() || target.starts_with('/'))
    refuse(entry, "link target outside the bundle");
  // `place` is never empty here, because the caller has already dealt with entries that have no
  // place, so the subtraction cannot wrap. For a link at "bin/run" the depth is 1: "../lib/x"
  // passes, while "../../x" and "lib/../x" are refused.
  const std::size_t depth = components(place).size() - 1; // directories above the link
  std::size_t ups = 0;
  bool descended = false;
  for (const auto &part : components(target)) {
    if (part == "..") {
      if (descended || ++ups > depth)
        refuse(entry, "link target outside the bundle");
    } else {
      descended = true;
    }
  }
}

} // namespace

std::optional<mode_t> unpack_package(std::string_view package, const std::filesystem::path &into) {
  // Entries are written at absolute paths below `dest`; libarchive refuses to write through any
  // symbolic link on the way, so the base itself is resolved first.
  std::error_code ec;
  const std::filesystem::path dest = std::filesystem::canonical(into, ec);
  if (ec)
    throw Error(ErrorKind::io, "cannot unpack into " + into.string() + ": " + ec.message());
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out)
    throw Error(ErrorKind::io, "cannot open the update package");
  // Other compressions and formats are not enabled, so they fail when read. libarchive still
  // accepts a tar with no compression at all, which is why the filter is checked separately below.
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // The option that refuses absolute paths is left out on purpose: entries are written at absolute
  // paths below `dest`, and place_of refuses absolute paths in the package itself.
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK |
                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  // libarchive reads straight from this buffer, so `package` must stay valid until the last entry
  // is read.
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
    archive_failed(in.get(), "cannot read the update package");

  bool first = true;
  std::string top;
  // The top-level folder's own entry: its bits and time go to `dest` once everything is in it.
  std::optional<std::pair<mode_t, timespec>> top_entry;
  for (;;) {
    archive_entry *entry = nullptr;
    const int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF)
      break;
    // libarchive's status codes fall as severity rises, so this catches failed and fatal results,
    // while a mere warning lets the entry go on. The same test is used for the calls below.
    if (rc < ARCHIVE_WARN)
      archive_failed(in.get(), "cannot read the update package");
    // The filter in use is known only once a first header has been read.
    if (first && archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP)
      throw Error(ErrorKind::io, "the update package is not a gzip stream");
    first = false;

    const char *raw = archive_entry_pathname(entry);
    if (!raw)
      throw Error(ErrorKind::io, "an entry of the update package has no path");
    // A copy is needed because the entry's path is replaced further down, while the messages still
    // name the original.
    const std::string path = raw;
    auto place = place_of(path, top);
    const mode_t type = archive_entry_filetype(entry);
    const char *hardlink = archive_entry_hardlink(entry);
    // Hard links are exempt from the type test; what they point to is checked below instead.
    if (!hardlink && type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK)
      refuse(path, "not a file, folder or link");
    // Set-user-ID, set-group-ID and sticky bits are dropped, never installed.
    const mode_t mode = archive_entry_perm(entry) & 0777;
    if (!place) {
      // A file or link standing for the top folder would leave the other entries no directory to
      // go in.
      if (type != AE_IFDIR || hardlink)
        refuse(path, "not inside the bundle directory");
      // An entry such as "./" names no folder, so its mode and time are not taken for the
      // bundle's.
      if (!components(path).empty())
        top_entry.emplace(mode,
                          timespec{archive_entry_mtime(entry), archive_entry_mtime_is_set(entry)
                                                                   ? archive_entry_mtime_nsec(entry)
                                                                   : UTIME_OMIT});
      continue;
    }
    archive_entry_set_perm(entry, mode);

    if (hardlink) {
      // A hard link's target is a path within the archive, so it loses its first component like
      // any entry: "app/bin/run" becomes "bin/run" below `dest`.
      auto target = place_of(hardlink, top);
      if (!target)
        refuse(path, "hard link to the bundle directory");
      struct stat st {};
      // lstat does not follow a symbolic link, so one is refused as a target. The target must also
      // have been unpacked already, which makes the order of entries matter.
      if (::lstat((dest / *target).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        refuse(path, "hard link to something that is not a file of the bundle");
      archive_entry_set_hardlink(entry, (dest / *target).c_str());
    } else if (type == AE_IFLNK) {
      const char *target = archive_entry_symlink(entry);
      // The target is written unchanged, only checked. A missing one is passed as empty text,
      // which is refused.
      check_link_target(path, *place, target ? target : "");
    }
    archive_entry_set_pathname(entry, (dest / *place).c_str());

    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      archive_failed(out.get(), "cannot unpack " + path);
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int r = archive_read_data_block(in.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF)
        break;
      if (r < ARCHIVE_WARN)
        archive_failed(in.get(), "cannot read " + path + " from the update package");
      if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
        archive_failed(out.get(), "cannot unpack " + path);
    }
    // Finishing the entry reports errors in applying a file's mode and time, which would otherwise
    // go unnoticed.
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      archive_failed(out.get(), "cannot unpack " + path);
  }
  // Repeats the check for an archive with no entries, where the loop ended before reaching it.
  if (first && archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP)
    throw Error(ErrorKind::io, "the update package is not a gzip stream");
  if (top.empty())
    throw Error(ErrorKind::wrong_package, "The update package holds no bundle folder");
  // Folder times are set here, after their content.
  if (archive_write_close(out.get()) < ARCHIVE_WARN)
    archive_failed(out.get(), "cannot finish unpacking the update package");
  if (!top_entry)
    return std::nullopt;
  const auto &[mode, time] = *top_entry;
  // The first element is the access time, left as it is. The modification time is left too when
  // the entry has none, as its nanoseconds are then UTIME_OMIT.
  const timespec times[2] = {{0, UTIME_OMIT}, time};
  // A folder packed as 0555 becomes 0755 here, while 0555 is what the caller gets back. The time
  // is set after the writer has closed, because creating files in the folder would change it.
  if (::chmod(dest.c_str(), mode | S_IRWXU) != 0 ||
      ::utimensat(AT_FDCWD, dest.c_str(), times, 0) != 0)
    throw Error(ErrorKind::io, "cannot set the bundle folder's mode and time: " +
                                   std::string(std::strerror(errno)));
  return mode;
}

} // namespace pelmora::updater
