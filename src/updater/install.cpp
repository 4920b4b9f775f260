#include "updater/install.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/bundle.hpp"
#include "updater/error.hpp"
#include "updater/package.hpp"
#include "updater/version.hpp"

extern char **environ;

namespace pelmora::updater {
namespace fs = std::filesystem;
namespace {

std::mutex install_lock;

[[noreturn]] void io_failed(const std::string &what, int error) {
  throw Error(ErrorKind::io, what + ": " + std::strerror(error));
}

// Gives the owner's rwx to a folder of ours that lacks it, and tells the bits it had. A package
// may hold read-only folders; moving one into another parent, or emptying it, needs write
// permission on it.
std::optional<mode_t> make_writable(const fs::path &folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & S_IRWXU) == S_IRWXU)
    return std::nullopt;
  if (::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
    return std::nullopt;
  return st.st_mode & 07777;
}

// Removes a tree that holds a package's folders, read-only ones among them. Each folder is made
// writable before the walk enters it; links are not followed.
void remove_tree(const fs::path &root) {
  std::error_code ignored;
  make_writable(root);
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      make_writable(it->path());
  }
  fs::remove_all(root, ignored);
}

// A folder made with mkdtemp, removed with its content unless released.
class StagingDir {
public:
  // Nothing, with errno set, when it cannot be made.
  static std::optional<StagingDir> make(const fs::path &parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
      return std::nullopt;
    return StagingDir(pattern);
  }
  StagingDir(StagingDir &&other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  StagingDir &operator=(StagingDir &&other) noexcept {
    std::swap(path_, other.path_);
    return *this;
  }
  ~StagingDir() {
    if (!path_.empty())
      remove_tree(path_);
  }
  const fs::path &path() const { return path_; }
  // Keeps the folder on disk.
  void release() { path_.clear(); }

private:
  explicit StagingDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

bool permission_denied(int error) { return error == EACCES || error == EPERM; }

[[noreturn]] void wrong_package(const std::string &why) {
  throw Error(ErrorKind::wrong_package, "The update package is not the announced release: " + why);
}

// The unpacked tree must be the release the update record announced, of this program, with the
// program it names in place, before anything installed is moved: a package signed by our key can
// still be an older release, another program's, or broken.
void check_unpacked(const fs::path &staged, std::string_view version,
                    const std::string &identifier) {
  auto descriptor = shell::read_bundle_descriptor(staged);
  if (!descriptor)
    wrong_package("it holds no readable bundle descriptor");
  if (descriptor->identifier != identifier)
    wrong_package("it is a bundle of " + descriptor->identifier + ", not of " + identifier);
  auto announced = parse_release_version(version);
  auto packaged = parse_release_version(descriptor->version);
  if (!announced || !packaged || compare_versions(*packaged, *announced) != 0)
    wrong_package("it holds version " + descriptor->version + ", not " + std::string(version));
  struct stat st {};
  if (::lstat((staged / descriptor->executable).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      !(st.st_mode & S_IXUSR))
    wrong_package("its program " + descriptor->executable + " is not an executable file");
}

} // namespace

int run_program(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  for (const auto &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int rename_path(const fs::path &from, const fs::path &to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::vector<std::string> privileged_command(const InstallOptions &options,
                                            const fs::path &install_location,
                                            const fs::path &staged) {
  return {options.pkexec, (install_location / options.helper_name).string(),
          install_location.string(), staged.string()};
}

void require_own_bundle(const fs::path &install_location, const InstallOptions &options) {
  const fs::path bundle = install_location.lexically_normal();
  auto descriptor = shell::read_bundle_descriptor(bundle);
  if (!descriptor || descriptor->identifier != options.identifier)
    throw Error(ErrorKind::not_a_bundle, bundle.string() + " holds no bundle descriptor of " +
                                             options.identifier + ", so it is not replaced");
}

void install_package(std::string_view package, const fs::path &install_location,
                     std::string_view version, const InstallOptions &options) {
  std::unique_lock lock(install_lock, std::try_to_lock);
  if (!lock.owns_lock())
    throw Error(ErrorKind::busy, "Another update is being installed");

  const fs::path bundle = install_location.lexically_normal();
  require_own_bundle(bundle, options);
  const fs::path parent = bundle.parent_path();

  // Beside the bundle when we may write there; else in the temporary folder, for the
  // administrator's road.
  auto unpacked = StagingDir::make(parent, ".pelmora-unpack-");
  bool may_write_parent = true;
  if (!unpacked) {
    const int error = errno;
    if (!permission_denied(error))
      io_failed("cannot make a staging folder in " + parent.string(), error);
    may_write_parent = false;
    unpacked = StagingDir::make(fs::temp_directory_path(), "pelmora-unpack-");
    if (!unpacked)
      io_failed("cannot make a staging folder", errno);
  }
  const fs::path staged = unpacked->path() / "bundle";
  if (::mkdir(staged.c_str(), 0755) != 0)
    io_failed("cannot make " + staged.string(), errno);
  const auto top_mode = unpack_package(package, staged);
  check_unpacked(staged, version, options.identifier);

  bool moved_in = false;
  if (may_write_parent) {
    auto backup = StagingDir::make(parent, ".pelmora-backup-");
    if (!backup)
      io_failed("cannot make a staging folder in " + parent.string(), errno);
    const fs::path old = backup->path() / "current_app";
    // A bundle installed from a read-only top folder must be writable to go aside.
    const auto bundle_mode = make_writable(bundle);
    const int aside = options.move(bundle, old);
    if (aside != 0 && bundle_mode)
      ::chmod(bundle.c_str(), *bundle_mode);
    if (aside == 0) {
      std::error_code ignored;
      fs::remove_all(bundle, ignored); // whatever appeared there meanwhile
      if (const int error = options.move(staged, bundle); error != 0) {
        // Put the old bundle back rather than leave nothing at the install location.
        if (options.move(old, bundle) != 0) {
          backup->release();
          io_failed("cannot move the new bundle to " + bundle.string() +
                        " (the old one is kept in " + old.string() + ")",
                    error);
        }
        if (bundle_mode)
          ::chmod(bundle.c_str(), *bundle_mode);
        io_failed("cannot move the new bundle to " + bundle.string(), error);
      }
      moved_in = true;
      // Kept writable until now: moving a folder into another parent needs write permission on it.
      if (top_mode)
        ::chmod(bundle.c_str(), *top_mode);
    } else if (!permission_denied(aside)) {
      io_failed("cannot move " + bundle.string() + " aside", aside);
    }
  }
  if (!moved_in) {
    // The helper copies the staged folder with its bits; the staging folder's removal makes it
    // writable again.
    if (top_mode)
      ::chmod(staged.c_str(), *top_mode);
    const int status = options.run_privileged(privileged_command(options, bundle, staged));
    if (status != 0)
      throw Error(ErrorKind::privileged_move);
  }
  // Tells the desktop that the bundle changed; whether it worked does not matter.
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
}

} // namespace pelmora::updater
