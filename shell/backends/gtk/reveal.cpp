/*
 * Asks the file manager over the session bus to show an item, and opens the item's folder instead
 * when that fails. The request runs from reveal_in_file_manager through on_bus to on_shown, with
 * one heap-allocated Pending handed along as callback data; a missing bus or a failed call leads
 * to open_folder. Whichever step ends the request calls `done`, if one was given, with the result.
 */
#include "reveal.hpp"

#include <filesystem>
#include <memory>
#include <utility>

#include <gio/gio.h>

#include "gobject_ptr.hpp"

namespace shell::gtk {
namespace {

struct Pending {
  std::string path;
  std::string uri;
  std::function<void(Result<void>)> done;
};

// Frees `error`, so the caller's pointer must not be used afterwards; a null error gives the
// fallback text.
std::string take_message(GError *error, const char *fallback) {
  std::string message = error && error->message ? error->message : fallback;
  g_clear_error(&error);
  return message;
}

void open_folder(std::unique_ptr<Pending> pending) {
  const auto folder = std::filesystem::path(pending->path).parent_path();
  GError *error = nullptr;
  GCharPtr uri{g_filename_to_uri(folder.c_str(), nullptr, &error)};
  Result<void> result;
  if (!uri)
    result = Error{take_message(error, "cannot name the folder")};
  else if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error))
    result = Error{take_message(error, "cannot open the folder")};
  if (pending->done)
    pending->done(result);
}

void on_shown(GObject *source, GAsyncResult *result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending *>(data));
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // An error reply, an absent service and the 5000 ms time-out all end up here.
  if (!reply) {
    g_clear_error(&error);
    return open_folder(std::move(pending));
  }
  g_variant_unref(reply);
  if (pending->done)
    pending->done(Result<void>{});
}

void on_bus(GObject *, GAsyncResult *result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending *>(data));
  GError *error = nullptr;
  GObjectPtr<GDBusConnection> bus{g_bus_get_finish(result, &error)};
  if (!bus) {
    g_clear_error(&error);
    return open_folder(std::move(pending));
  }
  const char *uris[] = {pending->uri.c_str(), nullptr};
  // `release` leaves Pending to the callback, where on_shown takes it back into a unique_ptr. The
  // variant copies the strings of `uris`, so the local array may go when this function returns.
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, on_shown, pending.release());
}

} // namespace

void reveal_in_file_manager(const std::string &path, std::function<void(Result<void>)> done) {
  GError *error = nullptr;
  GCharPtr uri{g_filename_to_uri(path.c_str(), nullptr, &error)};
  // A relative path fails here, and `done` then runs before this function returns.
  if (!uri) {
    if (done)
      done(Error{take_message(error, "cannot name the item")});
    return;
  }
  auto pending = std::make_unique<Pending>(Pending{path, uri.get(), std::move(done)});
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, pending.release());
}

} // namespace shell::gtk
