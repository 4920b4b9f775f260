// Web-view queries for the page: the labels of all web views, and the calling page's own web view's
// place and size in its window. In a test build the page may also open the web inspector.

#include "shell/plugins.hpp"

#include "shell/backend.hpp"
#include "shell/window.hpp"

namespace shell::plugins {
namespace {

class WebViewPlugin final : public Plugin {
public:
  WebViewPlugin() : Plugin("webview") {
    add_command("webview:list", [](const Call &c, Responder r) {
      nlohmann::json labels = nlohmann::json::array();
      for (const auto &w : c.app.windows())
        if (auto webview = w->webview())
          labels.push_back(webview->label());
      r.ok(std::move(labels));
    });
    on_backend("webview:position", [](BackendWebView &backend, Responder &r) {
      const auto p = backend.position();
      r.ok({{"x", p.x}, {"y", p.y}});
    });
    on_backend("webview:size", [](BackendWebView &backend, Responder &r) {
      const auto s = backend.size();
      r.ok({{"width", s.width}, {"height", s.height}});
    });
    on_backend("webview:toggle-devtools", [](BackendWebView &backend, Responder &r) {
      backend.toggle_devtools();
      r.ok();
    });
  }

private:
  // A command on the calling page's own web view, once the backend shows it.
  template <class F> void on_backend(std::string op, F operation) {
    add_command(std::move(op), [operation](const Call &c, Responder r) {
      auto *backend = c.webview->backend();
      if (backend == nullptr)
        return r.err("the web view is not shown yet");
      operation(*backend, r);
    });
  }
};

} // namespace

std::unique_ptr<Plugin> make_webview_plugin() { return std::make_unique<WebViewPlugin>(); }

} // namespace shell::plugins
