/*
 * Runs the application on GTK and WebKitGTK: it sets up the process, keeps track of the windows,
 * moves work onto the main loop and shows dialogs. init has to succeed before windows are made and
 * the loop is run, since it stores the definition and the web context that later calls use. The
 * windows belong to their callers; the backend's list of plain pointers serves menus, dialog
 * parents and closing. Dialogs return at once and answer later through callbacks.
 */
#include "gtk_backend.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "displays.hpp"
#include "embedded_scheme.hpp"
#include "file_chooser.hpp"
#include "gobject_ptr.hpp"
#include "native_window.hpp"
#include "quit_signals.hpp"
#include "reveal.hpp"
#include "shell/app.hpp"
#include "shell/gtk.hpp"

#ifdef SHELL_TEST_BUILD
#include "test_site_routes.hpp"
#endif

namespace shell::gtk {
namespace {

// Holds a function behind GLib's untyped data pointer; post allocates it.
struct Posted {
  std::function<void()> fn;
};

// G_SOURCE_REMOVE makes it run once. The holder is not deleted here, because the destroy function
// given in post does that when the source goes.
gboolean run_posted(gpointer data) {
  auto *posted = static_cast<Posted *>(data);
  posted->fn();
  return G_SOURCE_REMOVE;
}

// The pixels must be exactly four bytes each: a 32 by 32 icon needs 4096. An empty icon or a wrong
// length leaves the default icon unset, as the pixbuf would otherwise read beyond the data. The
// cast makes the product in size_t.
void set_default_icon(const Icon &icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return;
  // g_bytes_new copies the pixels and the pixbuf holds a reference to that copy, so the icon need
  // not outlive this call.
  GPtr<GBytes, g_bytes_unref> bytes{g_bytes_new(icon.rgba.data(), icon.rgba.size())};
  GObjectPtr<GdkPixbuf> pixbuf{gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4))};
  gtk_window_set_default_icon(pixbuf.get());
}

// This start ends here, having touched none of the application's files.
[[noreturn]] void hand_over(const std::string &product, SingleInstance::Outcome outcome) {
  if (outcome == SingleInstance::Outcome::already_running)
    std::fprintf(stderr,
                 "%s is already running; without a session bus its window cannot be brought "
                 "forward from here\n",
                 product.c_str());
  // _Exit flushes no stdio buffers and runs no exit handlers, so the message is flushed by hand
  // first.
  std::fflush(nullptr);
  std::_Exit(0);
}

} // namespace

GtkBackend::GtkBackend(bool automation)
    : automation_(automation), main_thread_(std::this_thread::get_id()) {}

GtkBackend::~GtkBackend() = default;

// The order matters: the display is opened first, then the single instance is claimed, and only
// the first instance goes on to set up WebKit. A failing step returns its error and skips the
// rest.
Result<void> GtkBackend::init(BackendHost &host, const Definition &definition,
                              const std::string &embedded_scheme) {
  // gtk_init_check reports a missing display, where gtk_init would end the process.
  if (!gtk_init_check(nullptr, nullptr))
    return Error{"cannot open the display"};
  // The thread that calls init counts as the main thread from here on, whichever one constructed
  // the backend.
  main_thread_ = std::this_thread::get_id();
  // Before anything reads or writes the application's files: one instance per user.
  auto paths = resolve_paths(definition.identifier);
  if (!paths)
    return paths.error();
  // The callback brings forward the window at the front of the list, which is the one registered
  // longest ago. It captures this, so the claim must not outlive the backend.
  auto claimed = instance_.claim(definition.identifier, paths.value().data, [this] {
    if (windows_.empty())
      return; // still starting: its window shows once it is made
    windows_.front()->set_visible(true);
    windows_.front()->set_focus();
  });
  if (!claimed)
    return claimed.error();
  // hand_over does not return, so everything below runs in the first instance only.
  if (claimed.value() != SingleInstance::Outcome::first)
    hand_over(definition.product_name, claimed.value());
  // Only the addresses are kept: the host and the definition have to outlive the backend, as
  // show_about and the automation handler read the definition later.
  host_ = &host;
  definition_ = &definition;
  scheme_ = embedded_scheme;
  if (!definition.assets)
    return Error{"the definition carries no embedded files"};

  // The default context is shared and belongs to WebKit, so it is not released here. The scheme
  // has to be registered before a page on it is loaded.
  context_ = webkit_web_context_get_default();
  register_embedded_scheme(context_, scheme_, definition.assets, definition.security.csp);
  // Before any web process starts. Without the folder, large replies go as response bodies.
  if (const auto program = running_executable(); !program.empty()) {
    // For a program at "/opt/app/bin/app" this gives "/opt/app/bin/page-extensions".
    GCharPtr folder{g_path_get_dirname(program.c_str())};
    GCharPtr extensions{g_build_filename(folder.get(), "page-extensions", nullptr)};
    if (g_file_test(extensions.get(), G_FILE_TEST_IS_DIR))
      webkit_web_context_set_web_extensions_directory(context_, extensions.get());
  }
#ifdef SHELL_TEST_BUILD
  route_test_sites(context_);
  webkit_web_context_set_automation_allowed(context_, TRUE);
  g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
#endif
  g_set_prgname(definition.product_name.c_str());
  g_set_application_name(definition.product_name.c_str());
  set_default_icon(definition.default_window_icon);
  return {};
}

// The caller owns the window while windows_ keeps a plain pointer to it, so forget has to be
// called before the window is freed.
Result<std::unique_ptr<BackendWindow>> GtkBackend::create_window(const WindowConfig &config,
                                                                 const WebViewSetup &setup,
                                                                 Window &window, WebView &webview) {
  auto native = std::make_unique<NativeWindow>(*this, config, setup, window, webview);
  windows_.push_back(native.get());
  return std::unique_ptr<BackendWindow>(std::move(native));
}

// The others keep their order, so the front stays the oldest window. A pointer that is not in the
// list changes nothing.
void GtkBackend::forget(NativeWindow *window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

// Keeps a copy of the menu and gives it to each window now in the list.
void GtkBackend::set_app_menu(const Menu &menu) {
  app_menu_ = menu;
  for (auto *window : windows_)
    window->set_menu(app_menu_);
}

// GLib lets any thread add a source, so this is the way onto the main loop from elsewhere. The
// default priority puts the function ahead of ordinary idle work. It runs only once the loop
// turns, never inside this call.
void GtkBackend::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)},
                  [](gpointer p) { delete static_cast<Posted *>(p); });
}

bool GtkBackend::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// The launch function is queued first, so it runs inside gtk_main with the loop already active. If
// quit was called earlier, the loop is skipped, the launch function is not run here, and the
// stored exit code is returned.
int GtkBackend::run_loop(std::function<void()> on_launch) {
  post(std::move(on_launch));
  if (!quit_before_loop_) {
    // Lives only for this block, so the signal handling covers just the time the loop runs.
    QuitOnSignals signals([this] { quit(0); });
    gtk_main();
  }
  // The exit hooks that follow read the windows as they were last moved.
  for (auto *window : windows_)
    window->settle_now();
  return exit_code_;
}

// From another thread the call posts itself to the main loop, so the exit code and GTK are touched
// on the main thread only. With repeated calls the last code wins.
void GtkBackend::quit(int code) {
  if (!is_main_thread()) {
    post([this, code] { quit(code); });
    return;
  }
  exit_code_ = code;
  // Level 0 means that no loop is running and gtk_main_quit would have nothing to end; the flag
  // makes run_loop skip the loop instead.
  if (gtk_main_level() > 0)
    gtk_main_quit();
  else
    quit_before_loop_ = true;
}

void GtkBackend::quit_requested() {
  // Closing every window takes the ordinary road: the core hears of each and ends the app.
  auto open = windows_;
  // Walks a copy, because forget erases from windows_ and would invalidate the iteration if a
  // close led to it.
  for (auto *window : open)
    window->close();
}

void GtkBackend::show_about(GtkWindow *parent) {
  const auto &package = definition_->package;
  const std::string version = std::to_string(package.version.major) + "." +
                              std::to_string(package.version.minor) + "." +
                              std::to_string(package.version.patch);
  GtkWidget *about = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), definition_->product_name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), version.c_str());
  if (definition_->bundle.copyright)
    gtk_about_dialog_set_copyright(GTK_ABOUT_DIALOG(about), definition_->bundle.copyright->c_str());
  if (parent)
    gtk_window_set_transient_for(GTK_WINDOW(about), parent);
  // The signal passes the dialog as its first argument, so gtk_widget_destroy serves directly as
  // the handler and closes it on any response.
  g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(about);
}

// Prefers the active window, then the first one still alive. Null, when there is none, leaves the
// dialog without a parent.
GtkWindow *GtkBackend::dialog_parent() const {
  for (auto *window : windows_)
    if (window->alive() && gtk_window_is_active(window->gtk_window()))
      return window->gtk_window();
  for (auto *window : windows_)
    if (window->alive())
      return window->gtk_window();
  return nullptr;
}

// Builds the dialog without showing it. An info dialog with a cancel button is shown as a
// question; warnings and errors keep their type either way.
GtkWidget *GtkBackend::make_dialog(const MessageDialog &dialog, bool with_cancel) const {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (dialog.kind == MessageDialog::Kind::warning)
    type = GTK_MESSAGE_WARNING;
  else if (dialog.kind == MessageDialog::Kind::error)
    type = GTK_MESSAGE_ERROR;
  if (with_cancel && dialog.kind == MessageDialog::Kind::info)
    type = GTK_MESSAGE_QUESTION;
  GtkWindow *parent = dialog_parent();
  // "%s" keeps the page's text from being read as a format.
  GtkWidget *widget = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                             GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
  if (!dialog.title.empty())
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  if (with_cancel)
    gtk_dialog_add_button(GTK_DIALOG(widget),
                          dialog.cancel_label.empty() ? "Cancel" : dialog.cancel_label.c_str(),
                          GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(widget),
                        dialog.ok_label.empty() ? "OK" : dialog.ok_label.c_str(), GTK_RESPONSE_OK);
  // Pressing Enter chooses OK, also in a dialog that has a cancel button.
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  return widget;
}

void GtkBackend::confirm(const MessageDialog &dialog, std::function<void(bool)> answer) {
  show_dialog(dialog, true, std::move(answer));
}

// Two handlers share one holder, and whichever runs first takes the function out with
// std::exchange and leaves null behind, so the answer is given once.
void GtkBackend::show_dialog(const MessageDialog &dialog, bool with_cancel,
                             std::function<void(bool)> answer) {
  GtkWidget *widget = make_dialog(dialog, with_cancel);
  struct Pending {
    std::function<void(bool)> answer;
  };
  // A dialog that goes away without a response (its window closed under it) answers "no".
  auto *pending = new Pending{std::move(answer)};
  // The function is taken before the widget is destroyed, because destroying it runs the handler
  // below, which would otherwise answer false to a confirmed dialog. The holder may be freed by
  // then, so only the local fn is used afterwards. Closing by the title bar is a response other
  // than OK and answers false.
  g_signal_connect(widget, "response", G_CALLBACK(+[](GtkDialog *d, gint response, gpointer data) {
                     auto fn = std::exchange(static_cast<Pending *>(data)->answer, nullptr);
                     gtk_widget_destroy(GTK_WIDGET(d));
                     if (fn)
                       fn(response == GTK_RESPONSE_OK);
                   }),
                   pending);
  // The holder is freed together with this handler's connection, not in either handler, so it
  // lasts as long as a handler may still read it.
  g_signal_connect_data(
      widget, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer data) {
        if (auto fn = std::exchange(static_cast<Pending *>(data)->answer, nullptr))
          fn(false);
      }),
      pending, [](gpointer p, GClosure *) { delete static_cast<Pending *>(p); }, GConnectFlags{});
  gtk_widget_show(widget);
}

void GtkBackend::message(const MessageDialog &dialog, std::function<void()> done) {
  // A message has its one button; it is dismissed however it closes.
  show_dialog(dialog, false, [done = std::move(done)](bool) {
    if (done)
      done();
  });
}

Result<void> GtkBackend::open_uri(const std::string &uri) {
  GError *error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    // The text is copied before the error that owns it is cleared.
    std::string message = error ? error->message : "cannot open the address";
    g_clear_error(&error);
    return Error{message};
  }
  return {};
}

void GtkBackend::reveal_item(const std::string &path, std::function<void(Result<void>)> done) {
  reveal_in_file_manager(path, std::move(done));
}

void GtkBackend::open_file(const FileDialog &dialog,
                           std::function<void(std::vector<std::string>)> answer) {
  run_file_chooser(dialog_parent(), dialog, false, std::move(answer));
}

void GtkBackend::save_file(const FileDialog &dialog,
                           std::function<void(std::optional<std::string>)> answer) {
  // The chooser answers with a list, and a cancelled one with an empty list, which becomes an
  // empty optional here.
  run_file_chooser(dialog_parent(), dialog, true,
                   [answer = std::move(answer)](std::vector<std::string> paths) {
                     std::optional<std::string> path;
                     if (!paths.empty())
                       path = std::move(paths.front());
                     if (answer)
                       answer(std::move(path));
                   });
}

std::vector<Monitor> GtkBackend::monitors() const {
  return list_monitors(gdk_display_get_default());
}

std::optional<Monitor> GtkBackend::primary_monitor() const {
  return primary_monitor_of(gdk_display_get_default());
}

Result<Position> GtkBackend::cursor_position() const {
  return pointer_position(gdk_display_get_default());
}

// Names the application and its version to the session, then waits for the session to ask for a
// web view. The info object is ours to release once the session has it.
void GtkBackend::on_automation_started(WebKitWebContext *, WebKitAutomationSession *session,
                                       gpointer self) {
  auto *backend = static_cast<GtkBackend *>(self);
  const auto &package = backend->definition_->package;
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, backend->definition_->product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(package.version.major),
                                      static_cast<guint64>(package.version.minor),
                                      static_cast<guint64>(package.version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView *GtkBackend::on_automation_create_view(WebKitAutomationSession *, gpointer self) {
  // The session drives the main window's web view, made for it at launch (or the first window's
  // when there is no window of that label).
  auto *backend = static_cast<GtkBackend *>(self);
  // The first living window's view, used when no living window has the label "main"; with no
  // living window the result is null.
  NativeWebView *chosen = nullptr;
  for (auto *window : backend->windows_) {
    if (!window->alive())
      continue;
    auto &view = static_cast<NativeWebView &>(window->webview());
    if (view.label() == "main")
      return view.view();
    if (!chosen)
      chosen = &view;
  }
  return chosen ? chosen->view() : nullptr;
}

// Outside test builds the arguments are not looked at and automation stays false. The scan starts
// at 1 to skip the program's name.
std::unique_ptr<Backend> make_backend(int argc, char **argv) {
  bool automation = false;
#ifdef SHELL_TEST_BUILD
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--automation") == 0)
      automation = true;
#endif
  return std::make_unique<GtkBackend>(automation);
}

} // namespace shell::gtk
