#pragma once
// The WebKit web view of a window: the page transport and the page token.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gobject_ptr.hpp"
#include "shell/backend.hpp"

namespace shell::gtk {

class GtkBackend;

class NativeWebView final : public BackendWebView {
public:
  // `close_window` runs when the page (or an automation session) asks to close the view.
  NativeWebView(GtkBackend &backend, WebView &core, const WindowConfig &config,
                const WebViewSetup &setup, std::function<void()> close_window);
  ~NativeWebView() override;
  NativeWebView(const NativeWebView &) = delete;
  NativeWebView &operator=(const NativeWebView &) = delete;

  void eval(const std::string &script) override;
  void deliver(const std::string &json_text) override;
  void load_url(const std::string &url) override;
  void popup_menu(const Menu &menu, std::function<void(const std::string &id)> on_item,
                  std::function<void()> on_closed) override;
  Position position() const override;
  Size size() const override;
  void toggle_devtools() override;

  WebKitWebView *view() const { return view_.get(); }
  const std::string &label() const { return core_.label(); }
  GtkWidget *widget() const { return GTK_WIDGET(view_.get()); }
  // The last button press on the page: the trigger of popups and window drags.
  const GdkEvent *last_press() const { return last_press_.get(); }

  // Whether the page extension has said it is in this view's web process: large replies then go
  // to the page as memory files (held_reply.hpp).
  bool page_extension() const { return page_extension_; }
  // Tests: large replies go as response bodies from now on, as without the extension.
  void forget_page_extension() { page_extension_ = false; }
  // Sends the page the memory file `fd` (taken over) and answers the ticket it goes under.
  std::uint64_t send_held_reply(int fd);
  // How many replies went as memory files.
  std::size_t held_replies() const { return held_replies_; }

  // A call sent by the page as the body of a request to the embedded origin's call address; the
  // response carries its reply. Held to the same token, origin and checks as a posted message.
  static void answer_call_request(WebKitURISchemeRequest *request);

private:
  // A message from the page's top frame that carried the token: passed on when the page is one
  // of ours, else dropped unanswered.
  void from_page(std::string_view text, std::shared_ptr<ReplySink> sink);
  void from_page_parsed(nlohmann::json message, std::shared_ptr<ReplySink> sink);

  static void on_message(WebKitUserContentManager *, WebKitJavascriptResult *result, gpointer self);
  static void on_load_changed(WebKitWebView *, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_context_menu(WebKitWebView *, WebKitContextMenu *, GdkEvent *,
                                  WebKitHitTestResult *, gpointer);
  static gboolean on_button_press(GtkWidget *, GdkEventButton *event, gpointer self);
  static void on_close(WebKitWebView *, gpointer self);
  static gboolean on_user_message(WebKitWebView *, WebKitUserMessage *message, gpointer self);
  static void on_process_terminated(WebKitWebView *, WebKitWebProcessTerminationReason,
                                    gpointer self);

  GtkBackend &backend_;
  WebView &core_;
  std::function<void()> close_window_;
  std::string scheme_;
  std::string token_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  GPtr<GdkEvent, gdk_event_free> last_press_;
  bool page_extension_ = false;
  std::size_t held_replies_ = 0;
};

} // namespace shell::gtk
