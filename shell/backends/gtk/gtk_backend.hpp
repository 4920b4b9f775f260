/*
 * Declares the object that the windows, menu bars and web views of the GTK backend share. MenuBar
 * takes the product name and the receiver of menu events from it; NativeWebView takes the web
 * context, the automation flag and the host's origins. The host and the definition are held as
 * pointers that start null and are dereferenced unchecked by their accessors, so nothing that
 * calls those may be built before init, which is handed both, has set them.
 */
#pragma once
// The GTK backend: the event loop, the web context and the windows it holds.

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/backend.hpp"
#include "single_instance.hpp"

namespace shell::gtk {

class NativeWindow;

class GtkBackend final : public Backend {
public:
  explicit GtkBackend(bool automation);
  ~GtkBackend() override;

  Result<void> init(BackendHost &host, const Definition &definition,
                    const std::string &embedded_scheme) override;
  // The caller owns the returned window; the backend's own list holds only plain pointers.
  Result<std::unique_ptr<BackendWindow>> create_window(const WindowConfig &config,
                                                       const WebViewSetup &setup, Window &window,
                                                       WebView &webview) override;
  void set_app_menu(const Menu &menu) override;
  void post(std::function<void()> fn) override;
  bool is_main_thread() const override;
  int run_loop(std::function<void()> on_launch) override;
  void quit(int code) override;
  void confirm(const MessageDialog &dialog, std::function<void(bool)> answer) override;
  void message(const MessageDialog &dialog, std::function<void()> done) override;
  Result<void> open_uri(const std::string &uri) override;
  void reveal_item(const std::string &path, std::function<void(Result<void>)> done) override;
  void open_file(const FileDialog &dialog,
                 std::function<void(std::vector<std::string>)> answer) override;
  void save_file(const FileDialog &dialog,
                 std::function<void(std::optional<std::string>)> answer) override;
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  Result<Position> cursor_position() const override;

  // --- for the windows ---
  BackendHost &host() const { return *host_; }
  const Definition &definition() const { return *definition_; }
  const std::string &scheme() const { return scheme_; }
  WebKitWebContext *context() const { return context_; }
  bool automation() const { return automation_; }
  const Menu &app_menu() const { return app_menu_; }
  void forget(NativeWindow *window);
  // The application's own predefined actions that concern every window.
  void quit_requested();
  void show_about(GtkWindow *parent);

private:
  // GObject signal handlers are plain C functions, so these are static and get the backend back
  // through the `self` pointer.
  static void on_automation_started(WebKitWebContext *, WebKitAutomationSession *session,
                                    gpointer self);
  static WebKitWebView *on_automation_create_view(WebKitAutomationSession *, gpointer self);
  GtkWindow *dialog_parent() const;
  GtkWidget *make_dialog(const MessageDialog &dialog, bool with_cancel) const;
  void show_dialog(const MessageDialog &dialog, bool with_cancel, std::function<void(bool)> answer);

  // Handed to every NativeWebView at construction, where it becomes the view's
  // "is-controlled-by-automation" property.
  bool automation_;
  std::thread::id main_thread_;
  // Neither the host nor the definition is owned here, so both must outlive the backend's use of
  // them.
  BackendHost *host_ = nullptr;
  const Definition *definition_ = nullptr;
  std::string scheme_;
  WebKitWebContext *context_ = nullptr; // the default context; not ours to free
  Menu app_menu_;
  // Not owned: a window that goes away has to leave this list, or a dangling pointer stays behind.
  std::vector<NativeWindow *> windows_;
  SingleInstance instance_;
  int exit_code_ = 0;
  bool quit_before_loop_ = false;
};

} // namespace shell::gtk
