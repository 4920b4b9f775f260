#pragma once
// One running instance per user and application identifier.
//
// The first start owns the identifier as its GApplication name on the session bus and answers
// "activate" by bringing its window forward; a later start finds the name taken, asks the running
// instance to activate, and hands over to it. Every start also takes an exclusive lock on a file in
// the application's data directory, held until the process ends (the kernel drops it when the
// process dies, so a killed instance leaves nothing that blocks), so that where no session bus
// exists two instances still never write the same files.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gio/gio.h>

#include "gobject_ptr.hpp"
#include "shell/result.hpp"

namespace shell::gtk {

class SingleInstance {
public:
  enum class Outcome {
    first,           // this process is the one instance; keep it for the process's life
    handed_over,     // the running instance was asked to show its window; this start ends (exit 0)
    already_running, // another instance holds the lock and no bus reaches it; this start ends
  };

  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance &) = delete;
  SingleInstance &operator=(const SingleInstance &) = delete;

  // `on_activate` runs on the main thread whenever a later start asks this one to show itself.
  // Fails when the running instance does not answer within `timeout`, or when the lock file
  // cannot be used (a symbolic link, not a regular file, no directory).
  Result<Outcome> claim(const std::string &identifier, const std::filesystem::path &lock_dir,
                        std::function<void()> on_activate,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

  std::filesystem::path lock_path() const { return lock_path_; }

private:
  static void on_activate_signal(GApplication *, gpointer self);
  Result<Outcome> take_lock(const std::filesystem::path &lock_dir);

  GObjectPtr<GApplication> application_;
  std::function<void()> on_activate_;
  std::filesystem::path lock_path_;
  int lock_fd_ = -1;
};

// The file whose lock marks the running instance, in `data_dir`.
inline constexpr const char *instance_lock_name = ".instance.lock";

} // namespace shell::gtk
