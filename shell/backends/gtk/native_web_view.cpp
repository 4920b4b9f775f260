#include "native_web_view.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include "gtk_backend.hpp"
#include "held_reply.hpp"
#include "menu_widgets.hpp"
#include "navigation_policy.hpp"
#include "page_bridge.hpp"
#include "page_extension/page_extension_messages.hpp"
#include "shell/call_text.hpp"
#include "shell/json_parse.hpp"
#include "shell/origins.hpp"
#include "shell/window.hpp"

#ifdef SHELL_GTK_RENDER_MARKERS
#include "render_probe_source.hpp"
#endif

namespace shell::gtk {
namespace {

// `allow`: URL patterns of the documents that get the script; empty for every document.
void add_top_frame_script(WebKitUserContentManager *content, const std::string &source,
                          const std::vector<std::string> &allow = {}) {
  std::vector<const char *> patterns;
  for (const auto &pattern : allow)
    patterns.push_back(pattern.c_str());
  patterns.push_back(nullptr);
  WebKitUserScript *script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             allow.empty() ? nullptr : patterns.data(), nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Our origins as user-script patterns. WebKit's patterns name no port, so a page on another port
// of the loopback host would match; no such page ever loads, since the main frame is held to the
// exact origins (refuse_navigation).
std::vector<std::string> own_documents(const PageOrigins &origins) {
  std::vector<std::string> patterns;
  for (const auto &[scheme, host] : origins.scheme_hosts())
    patterns.push_back(scheme + "://" + host + "/*");
  return patterns;
}

WebKitSettings *make_settings(const WindowConfig &config) {
  WebKitSettings *settings = webkit_settings_new();
  // The embedded player goes full screen and plays media inline.
  webkit_settings_set_enable_fullscreen(settings, TRUE);
  webkit_settings_set_enable_media(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_media_playback_allows_inline(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
#ifdef SHELL_TEST_BUILD
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  if (config.user_agent)
    webkit_settings_set_user_agent(settings, config.user_agent->c_str());
  return settings;
}

#ifdef SHELL_GTK_RENDER_MARKERS
void probe_done(GObject *view, GAsyncResult *result, gpointer) {
  JSCValue *value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (!value)
    return;
  char *address = jsc_value_to_string(value);
  std::printf("render %s\n", address);
  std::fflush(stdout);
  g_free(address);
  g_object_unref(value);
}
#endif

constexpr char native_view_key[] = "shell-native-web-view";
// Call texts of this size and more are parsed away from the main thread.
constexpr std::size_t parse_aside_size = 64 * 1024;

NativeWebView *native_view_of(WebKitURISchemeRequest *request) {
  WebKitWebView *web_view = webkit_uri_scheme_request_get_web_view(request);
  return web_view
             ? static_cast<NativeWebView *>(g_object_get_data(G_OBJECT(web_view), native_view_key))
             : nullptr;
}

// A reply as the pieces it was made of; the shared text is never copied into one string.
struct Pieces {
  std::string head;
  std::shared_ptr<const std::string> body;
  std::string tail;
  std::size_t size() const { return head.size() + body->size() + tail.size(); }
};

// Finishes `request` with `content` as the response body, readable by `origin` only.
void finish_response(WebKitURISchemeRequest *request, GInputStream *content, std::size_t length,
                     const char *type, const std::string &origin) {
  GObjectPtr<WebKitURISchemeResponse> response{
      webkit_uri_scheme_response_new(content, static_cast<gint64>(length))};
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Only the calling page's own origin may read the answer.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  // The response takes ownership of the headers.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The reply as the response body. The response reads the pieces where they are.
void respond(WebKitURISchemeRequest *request, Pieces pieces, const std::string &origin) {
  const std::size_t length = pieces.size();
  GObjectPtr<GInputStream> stream{g_memory_input_stream_new()};
  for (auto &piece :
       {std::make_shared<const std::string>(std::move(pieces.head)), std::move(pieces.body),
        std::make_shared<const std::string>(std::move(pieces.tail))}) {
    if (piece->empty())
      continue;
    auto *held = new std::shared_ptr<const std::string>(piece);
    GPtr<GBytes, g_bytes_unref> bytes{g_bytes_new_with_free_func(
        piece->data(), piece->size(),
        [](gpointer p) { delete static_cast<std::shared_ptr<const std::string> *>(p); }, held)};
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream.get()), bytes.get());
  }
  finish_response(request, stream.get(), length, "application/json; charset=utf-8", origin);
}

// A large reply goes to the page's process as a memory file, written by a worker, and the
// response carries only its ticket; the page extension hands the page the file's text under
// that ticket. When no file can be made, or the view has gone meanwhile, the reply goes the
// plain way.
void hold(GObjectPtr<WebKitURISchemeRequest> request, Pieces pieces, std::string origin) {
  struct HoldJob {
    GObjectPtr<WebKitURISchemeRequest> request;
    Pieces pieces;
    std::string origin;
    int fd = -1;
  };
  auto *job = new HoldJob{std::move(request), std::move(pieces), std::move(origin)};
  GTask *task = g_task_new(
      nullptr, nullptr,
      +[](GObject *, GAsyncResult *result, gpointer) {
        auto *done = static_cast<HoldJob *>(g_task_get_task_data(G_TASK(result)));
        // WebKit's own objects are let go of on this thread only.
        const auto request = std::move(done->request);
        auto *view = native_view_of(request.get());
        const int fd = std::exchange(done->fd, -1);
        if (fd < 0 || !view || !view->page_extension()) {
          if (fd >= 0)
            close(fd);
          return respond(request.get(), std::move(done->pieces), done->origin);
        }
        const std::string ticket = std::to_string(view->send_held_reply(fd));
        GObjectPtr<GInputStream> stream{
            g_memory_input_stream_new_from_data(g_strdup(ticket.c_str()), -1, g_free)};
        finish_response(request.get(), stream.get(), ticket.size(), held_reply_type, done->origin);
      },
      nullptr);
  g_task_set_task_data(
      task, job, +[](gpointer p) {
        auto *held = static_cast<HoldJob *>(p);
        if (held->fd >= 0)
          close(held->fd);
        delete held;
      });
  g_task_run_in_thread(
      task, +[](GTask *t, gpointer, gpointer data, GCancellable *) {
        auto *work = static_cast<HoldJob *>(data);
        work->fd = reply_memory_file({work->pieces.head, *work->pieces.body, work->pieces.tail});
        g_task_return_boolean(t, TRUE);
      });
  g_object_unref(task);
}

// The reply of a call sent as a request body goes back as that request's response. A call dropped
// unanswered ends the request with an error, so nothing waits on it.
class RequestReply final : public ReplySink {
public:
  RequestReply(WebKitURISchemeRequest *request, std::string origin)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), origin_(std::move(origin)) {}
  ~RequestReply() override {
    if (!request_)
      return;
    // Let go of wherever the last holder was; WebKit is only ever touched on the main thread.
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          auto *request = static_cast<WebKitURISchemeRequest *>(data);
          fail_request(request, "the call was not answered");
          g_object_unref(request);
          return G_SOURCE_REMOVE;
        },
        request_.release());
  }

  void answer(std::string reply_text) override {
    answer_shared({}, std::make_shared<const std::string>(std::move(reply_text)), {});
  }

  void answer_shared(std::string head, std::shared_ptr<const std::string> body,
                     std::string tail) override {
    GObjectPtr<WebKitURISchemeRequest> request{request_.release()};
    if (!request)
      return;
    Pieces pieces{std::move(head), std::move(body), std::move(tail)};
    auto *view = native_view_of(request.get());
    if (pieces.size() >= held_reply_size && view && view->page_extension())
      return hold(std::move(request), std::move(pieces), origin_);
    respond(request.get(), std::move(pieces), origin_);
  }

  static void fail_request(WebKitURISchemeRequest *request, const char *message) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }

private:
  GObjectPtr<WebKitURISchemeRequest> request_;
  std::string origin_;
};

// "<scheme>://<host>[:<port>]" of an absolute URI; empty when it has no host.
std::string origin_of(const char *uri) {
  GPtr<GUri, g_uri_unref> parsed{g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)};
  if (!parsed || !g_uri_get_host(parsed.get()))
    return {};
  std::string origin =
      std::string(g_uri_get_scheme(parsed.get())) + "://" + g_uri_get_host(parsed.get());
  if (int port = g_uri_get_port(parsed.get()); port > 0)
    origin += ":" + std::to_string(port);
  return origin;
}

// Appends what `stream` holds to `body`, up to `limit` bytes in all; false once it has ended.
bool read_body(GInputStream *stream, std::string &body, std::size_t limit) {
  while (body.size() < limit) {
    const std::size_t at = body.size();
    const std::size_t want = std::min<std::size_t>(limit - at, 1 << 20);
    body.resize(at + want);
    gsize got = 0;
    const bool read =
        g_input_stream_read_all(stream, body.data() + at, want, &got, nullptr, nullptr);
    body.resize(at + got);
    if (!read || got < want)
      return false;
  }
  return true;
}

} // namespace

NativeWebView::NativeWebView(GtkBackend &backend, WebView &core, const WindowConfig &config,
                             const WebViewSetup &setup, std::function<void()> close_window)
    : backend_(backend), core_(core), close_window_(std::move(close_window)),
      scheme_(setup.embedded_scheme), token_(new_page_token()),
      content_(webkit_user_content_manager_new()) {
  webkit_user_content_manager_register_script_message_handler(content_.get(), "shell");
  g_signal_connect(content_.get(), "script-message-received::shell", G_CALLBACK(on_message), this);
  add_top_frame_script(content_.get(), bootstrap_script(token_, scheme_),
                       own_documents(backend.host().origins()));
  for (const auto &script : setup.page_scripts)
    add_top_frame_script(content_.get(), script);

  GObjectPtr<WebKitSettings> settings{make_settings(config)};
  view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend.context(), "user-content-manager",
                   content_.get(), "settings", settings.get(), "is-controlled-by-automation",
                   backend.automation() ? TRUE : FALSE, nullptr))));
  g_object_set_data(G_OBJECT(view_.get()), native_view_key, this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_.get(), "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_.get(), "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_.get(), "close", G_CALLBACK(on_close), this);
  g_signal_connect(view_.get(), "user-message-received", G_CALLBACK(on_user_message), this);
  g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(on_process_terminated), this);
}

gboolean NativeWebView::on_user_message(WebKitWebView *, WebKitUserMessage *message,
                                        gpointer self) {
  if (g_strcmp0(webkit_user_message_get_name(message), page_extension_message) != 0)
    return FALSE;
  static_cast<NativeWebView *>(self)->page_extension_ = true;
  return TRUE;
}

void NativeWebView::on_process_terminated(WebKitWebView *, WebKitWebProcessTerminationReason,
                                          gpointer self) {
  // The next process says so again once its extension has loaded.
  static_cast<NativeWebView *>(self)->page_extension_ = false;
}

std::uint64_t NativeWebView::send_held_reply(int fd) {
  static std::uint64_t tickets = 0;
  const std::uint64_t ticket = ++tickets;
  GObjectPtr<GUnixFDList> fds{g_unix_fd_list_new_from_array(&fd, 1)};
  webkit_web_view_send_message_to_page(
      view_.get(),
      webkit_user_message_new_with_fd_list(held_reply_message, g_variant_new("(t)", ticket),
                                           fds.get()),
      nullptr, nullptr, nullptr);
  ++held_replies_;
  return ticket;
}

NativeWebView::~NativeWebView() {
  g_object_set_data(G_OBJECT(view_.get()), native_view_key, nullptr);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  webkit_user_content_manager_unregister_script_message_handler(content_.get(), "shell");
}

void NativeWebView::eval(const std::string &script) {
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void NativeWebView::deliver(const std::string &json_text) {
  // The text travels as an argument of the call, so nothing in it is ever read as script.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  if (g_utf8_validate(json_text.data(), static_cast<gssize>(json_text.size()), nullptr)) {
    g_variant_dict_insert_value(&arguments, "text", g_variant_new_string(json_text.c_str()));
  } else {
    GCharPtr valid{g_utf8_make_valid(json_text.data(), static_cast<gssize>(json_text.size()))};
    g_variant_dict_insert_value(&arguments, "text", g_variant_new_string(valid.get()));
  }
  static constexpr char body[] =
      "if (typeof window.__shell_receive === 'function') window.__shell_receive(text);";
  webkit_web_view_call_async_javascript_function(view_.get(), body, -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

void NativeWebView::load_url(const std::string &url) {
  webkit_web_view_load_uri(view_.get(), url.c_str());
}

void NativeWebView::popup_menu(const Menu &menu, std::function<void(const std::string &id)> on_item,
                               std::function<void()> on_closed) {
  MenuActions actions;
  actions.item = std::move(on_item);
  actions.product_name = backend_.definition().product_name;
  GtkWidget *popup = build_popup_menu(menu, actions);
  gtk_menu_attach_to_widget(GTK_MENU(popup), widget(), nullptr);
  g_object_set_data_full(
      G_OBJECT(popup), "shell-on-closed", new std::function<void()>(std::move(on_closed)),
      +[](gpointer p) { delete static_cast<std::function<void()> *>(p); });
  // The menu is done with once it closes; an item's click comes after "deactivate", so the
  // closing is reported and the widget goes away only when the loop is idle again.
  g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell *shell, gpointer) {
                     if (g_object_get_data(G_OBJECT(shell), "shell-closing") != nullptr)
                       return;
                     g_object_set_data(G_OBJECT(shell), "shell-closing", shell);
                     g_idle_add(
                         [](gpointer p) {
                           auto *hook = static_cast<std::function<void()> *>(
                               g_object_get_data(G_OBJECT(p), "shell-on-closed"));
                           if (hook != nullptr && *hook) {
                             auto on_closed = std::move(*hook);
                             *hook = nullptr;
                             on_closed();
                           }
                           gtk_widget_destroy(GTK_WIDGET(p));
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  gtk_widget_show_all(popup);
  gtk_menu_popup_at_pointer(GTK_MENU(popup), last_press_.get());
}

Position NativeWebView::position() const {
  // Relative to the window's content area, below the menu bar when there is one.
  int x = 0, y = 0;
  GtkWidget *top = gtk_widget_get_toplevel(widget());
  if (top != widget() && gtk_widget_get_realized(widget()))
    gtk_widget_translate_coordinates(widget(), top, 0, 0, &x, &y);
  return {static_cast<double>(x), static_cast<double>(y)};
}

Size NativeWebView::size() const {
  // GTK allocations are already in logical points.
  return {static_cast<double>(gtk_widget_get_allocated_width(widget())),
          static_cast<double>(gtk_widget_get_allocated_height(widget()))};
}

void NativeWebView::toggle_devtools() {
  if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view())))
    return;
  WebKitWebInspector *inspector = webkit_web_view_get_inspector(view());
  // The inspector has a web view of its own only while it is open.
  if (webkit_web_inspector_get_web_view(inspector) != nullptr)
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
}

void NativeWebView::on_message(WebKitUserContentManager *, WebKitJavascriptResult *result,
                               gpointer self) {
  auto *view = static_cast<NativeWebView *>(self);
  JSCValue *value = webkit_javascript_result_get_js_value(result);
  // Messages without this view's token come from a frame that never ran the bootstrap: another
  // origin's frame. Such a frame gets nothing, not even a refusal.
  auto text = open_envelope(value, view->token_);
  if (!text)
    return;
  view->from_page(std::string_view(*text), nullptr);
}

void NativeWebView::from_page(std::string_view text, std::shared_ptr<ReplySink> sink) {
  const char *uri = webkit_web_view_get_uri(view_.get());
  if (!uri || !backend_.host().origins().is_own(uri))
    return;
  backend_.host().page_message(core_, text, true, std::move(sink));
}

void NativeWebView::answer_call_request(WebKitURISchemeRequest *request) {
  auto *view = native_view_of(request);
  const char *method = webkit_uri_scheme_request_get_http_method(request);
  const char *uri = view ? webkit_web_view_get_uri(view->view_.get()) : nullptr;
  if (!view || !uri || !method || g_strcmp0(method, "POST") != 0) {
    RequestReply::fail_request(request, "not a call");
    return;
  }
  // The first piece is read here: enough for the token line and for any small call. The rest of
  // a large body is read and parsed by a worker, so the window goes on drawing meanwhile.
  GObjectPtr<GInputStream> stream{webkit_uri_scheme_request_get_http_body(request)};
  std::string body;
  const bool more = stream && read_body(stream.get(), body, parse_aside_size);
  // Without this view's token it came from a frame that never ran the bootstrap: it gets nothing
  // more than a post without the token would.
  auto text = open_request_body(body, view->token_);
  if (!text) {
    RequestReply::fail_request(request, "not a call");
    return;
  }
  auto sink = std::make_shared<RequestReply>(request, origin_of(uri));
  if (!more) {
    view->from_page(*text, std::move(sink));
    return;
  }
  // The page sends nothing after such a call until it is answered, so no later call overtakes it.
  struct ParseJob {
    std::string body;
    std::size_t offset;
    GObjectPtr<GInputStream> stream;
    nlohmann::json message;
    GObjectPtr<WebKitWebView> web_view;
    std::shared_ptr<ReplySink> sink;
  };
  const std::size_t offset = body.size() - text->size();
  auto *job =
      new ParseJob{std::move(body), offset, std::move(stream), {}, nullptr, std::move(sink)};
  job->web_view.reset(WEBKIT_WEB_VIEW(g_object_ref(view->view_.get())));
  GTask *task = g_task_new(
      nullptr, nullptr,
      +[](GObject *, GAsyncResult *result, gpointer) {
        auto *done = static_cast<ParseJob *>(g_task_get_task_data(G_TASK(result)));
        // WebKit's own objects are let go of on this thread only.
        done->stream.reset();
        // The view may have gone while the body was parsed; then the call goes unanswered.
        auto *native = static_cast<NativeWebView *>(
            g_object_get_data(G_OBJECT(done->web_view.get()), native_view_key));
        if (native)
          native->from_page_parsed(std::move(done->message), std::move(done->sink));
        done->web_view.reset();
      },
      nullptr);
  g_task_set_task_data(
      task, job, +[](gpointer p) { delete static_cast<ParseJob *>(p); });
  g_task_run_in_thread(
      task, +[](GTask *t, gpointer, gpointer data, GCancellable *) {
        auto *work = static_cast<ParseJob *>(data);
        read_body(work->stream.get(), work->body, std::numeric_limits<std::size_t>::max());
        const auto text = std::string_view(work->body).substr(work->offset);
        work->message = parse_json(text);
        if (work->message.is_discarded())
          work->message = unreadable_call_message(text);
        std::string().swap(work->body);
        g_task_return_boolean(t, TRUE);
      });
  g_object_unref(task);
}

void NativeWebView::from_page_parsed(nlohmann::json message, std::shared_ptr<ReplySink> sink) {
  const char *uri = webkit_web_view_get_uri(view_.get());
  if (!uri || !backend_.host().origins().is_own(uri))
    return;
  backend_.host().page_call(core_, std::move(message), true, std::move(sink));
}

void NativeWebView::on_load_changed(WebKitWebView *web_view, WebKitLoadEvent event, gpointer self) {
  auto *view = static_cast<NativeWebView *>(self);
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char *uri = webkit_web_view_get_uri(web_view);
    view->backend_.host().page_committed(view->core_, uri ? uri : "");
  }
#ifdef SHELL_GTK_RENDER_MARKERS
  if (event == WEBKIT_LOAD_FINISHED)
    webkit_web_view_call_async_javascript_function(web_view, render_probe_source, -1, nullptr,
                                                   nullptr, nullptr, nullptr, probe_done, nullptr);
#endif
}

gboolean NativeWebView::on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  auto *view = static_cast<NativeWebView *>(self);
  return refuse_navigation(view->backend_.host().origins(), decision, type) ? TRUE : FALSE;
}

gboolean NativeWebView::on_context_menu(WebKitWebView *, WebKitContextMenu *, GdkEvent *,
                                        WebKitHitTestResult *, gpointer) {
  return TRUE; // the page shows its own menus through the shell
}

gboolean NativeWebView::on_button_press(GtkWidget *, GdkEventButton *event, gpointer self) {
  auto *view = static_cast<NativeWebView *>(self);
  view->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent *>(event)));
  return FALSE;
}

void NativeWebView::on_close(WebKitWebView *, gpointer self) {
  auto *view = static_cast<NativeWebView *>(self);
  if (view->close_window_)
    view->close_window_();
}

} // namespace shell::gtk
