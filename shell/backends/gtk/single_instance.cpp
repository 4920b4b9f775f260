/*
 * Decides whether this process is the one running instance, first by a name on the session bus and
 * then by a lock on a file. claim registers a GApplication when a bus is configured; if another
 * process owns the name, it asks that one to activate and returns without touching the lock.
 * Otherwise, also when registration fails for a reason other than the time-out, take_lock gives
 * the answer. The application and the locked descriptor stay in members, so the object must live
 * as long as the claim is to hold.
 */
#include "single_instance.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell::gtk {
namespace {

using ErrorPtr = GPtr<GError, g_error_free>;

// Only a bus that is configured is used: with none, GIO would start one of its own through the
// display, which then outlives the process.
bool session_bus_configured() {
  // An address in the environment is taken at its word; without one, a socket named "bus" in an
  // absolute runtime directory counts as a configured bus.
  const char *address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0')
    return true;
  const char *runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/')
    return false;
  struct stat st {};
  return ::stat((std::filesystem::path(runtime) / "bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Cancels `cancellable` unless disarmed within `timeout`.
class Deadline {
public:
  Deadline(GCancellable *cancellable, std::chrono::milliseconds timeout)
      : thread_([this, cancellable, timeout] {
          std::unique_lock lock(mutex_);
          // The predicate is checked under the mutex, so disarming before the wait begins is not
          // missed, and a spurious wake-up does not cancel early.
          if (!wake_.wait_for(lock, timeout, [this] { return disarmed_; }))
            g_cancellable_cancel(cancellable);
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      disarmed_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool disarmed_ = false;
  // Declared last so that the mutex, the condition and the flag exist before the thread that uses
  // them starts.
  std::thread thread_;
};

// Follows GApplication's own mapping from identifier to object path, since the running instance
// exports its interface there: "org.example.my-app" becomes "/org/example/my_app".
std::string object_path_of(const std::string &identifier) {
  std::string path = "/" + identifier;
  std::replace(path.begin(), path.end(), '.', '/');
  std::replace(path.begin(), path.end(), '-', '_');
  return path;
}

std::string not_answering(std::chrono::milliseconds timeout, const GError *error) {
  return "another instance is already running but does not answer (waited " +
         std::to_string(timeout.count()) + " ms): " + (error ? error->message : "no reply");
}

} // namespace

SingleInstance::~SingleInstance() {
  if (lock_fd_ >= 0)
    ::close(lock_fd_);
}

void SingleInstance::on_activate_signal(GApplication *, gpointer self) {
  auto *instance = static_cast<SingleInstance *>(self);
  if (instance->on_activate_)
    instance->on_activate_();
}

Result<SingleInstance::Outcome> SingleInstance::claim(const std::string &identifier,
                                                      const std::filesystem::path &lock_dir,
                                                      std::function<void()> on_activate,
                                                      std::chrono::milliseconds timeout) {
  on_activate_ = std::move(on_activate);
  if (session_bus_configured() && g_application_id_is_valid(identifier.c_str())) {
    GObjectPtr<GApplication> app(
        g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    // The handler keeps a plain pointer to this object, which therefore must stay at its address
    // while the application can still emit the signal.
    g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate_signal), this);
    GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    GError *raw = nullptr;
    bool registered = false;
    {
      // A running instance that is stopped or still starting up would hold registration for
      // the bus's own long time-out.
      Deadline deadline(cancellable.get(), timeout);
      registered = g_application_register(app.get(), cancellable.get(), &raw);
    }
    ErrorPtr error(raw);
    // Deadline's destructor has joined its thread by now, so the timer can no longer cancel. A
    // registration that succeeded just as time ran out still counts as one.
    if (!registered && g_cancellable_is_cancelled(cancellable.get()))
      return Error{not_answering(timeout, error.get())};
    if (registered && g_application_get_is_remote(app.get())) {
      GVariantBuilder platform_data;
      g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
      GError *call_raw = nullptr;
      // The call waits for a reply, so an instance that owns the name but is stopped is reported
      // as not answering rather than as handed over. It has the full time-out again: with 5 s,
      // registration and call together may take about 10 s.
      GVariant *reply = g_dbus_connection_call_sync(
          g_application_get_dbus_connection(app.get()), identifier.c_str(),
          object_path_of(identifier).c_str(), "org.gtk.Application", "Activate",
          g_variant_new("(a{sv})", &platform_data), nullptr, G_DBUS_CALL_FLAGS_NONE,
          static_cast<int>(timeout.count()), nullptr, &call_raw);
      ErrorPtr call_error(call_raw);
      if (reply == nullptr)
        return Error{not_answering(timeout, call_error.get())};
      g_variant_unref(reply);
      return Outcome::handed_over;
    }
    // Registered as the one instance, or the bus could not be used: the lock decides alone.
    if (registered)
      application_ = std::move(app);
  }
  return take_lock(lock_dir);
}

Result<SingleInstance::Outcome> SingleInstance::take_lock(const std::filesystem::path &lock_dir) {
  if (g_mkdir_with_parents(lock_dir.c_str(), 0700) != 0)
    return Error{"cannot create " + lock_dir.string() + ": " + std::strerror(errno)};
  lock_path_ = lock_dir / instance_lock_name;
  // A link in the lock's place could make the lock (and its creation) act on another file.
  const int fd = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Kept at once, because building the message may change errno.
    const int err = errno;
    if (err == ELOOP)
      return Error{"refusing the lock file " + lock_path_.string() + ": it is a symbolic link"};
    return Error{"cannot open the lock file " + lock_path_.string() + ": " + std::strerror(err)};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{"refusing the lock file " + lock_path_.string() + ": it is not a regular file"};
  }
  // LOCK_NB makes a held lock return EWOULDBLOCK instead of waiting for the other instance to end;
  // that case is an outcome, not an error.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
      return Outcome::already_running;
    return Error{"cannot lock " + lock_path_.string() + ": " + std::strerror(err)};
  }
  // The lock lasts as long as this descriptor is open. O_CLOEXEC keeps it from programs this
  // process starts, which could otherwise hold the lock after it has ended.
  lock_fd_ = fd;
  return Outcome::first;
}

} // namespace shell::gtk
