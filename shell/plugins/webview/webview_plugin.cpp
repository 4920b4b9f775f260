// Web-view queries for the page: the labels of all web views, and the calling page's own web view's
// place and size in its window. In a test build the page may also open the web inspector.

#include "shell/plugins.hpp"

#include "shell/backend.hpp"
#include "shell/window.hpp"

namespace shell::plugins {
namespace {

Result<BackendWebView *> backend_of(const Call &c) {
  auto *backend = c.webview->backend();
  if (backend == nullptr)
    return Error{"the web view is not shown yet"};
  return backend;
}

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
    add_command("webview:position", [](const Call &c, Responder r) {
      auto backend = backend_of(c);
      if (!backend)
        return r.err(backend.error().message);
      const auto p = (*backend)->position();
      r.ok({{"x", p.x}, {"y", p.y}});
    });
    add_command("webview:size", [](const Call &c, Responder r) {
      auto backend = backend_of(c);
      if (!backend)
        return r.err(backend.error().message);
      const auto s = (*backend)->size();
      r.ok({{"width", s.width}, {"height", s.height}});
    });
    add_command("webview:toggle-devtools", [](const Call &c, Responder r) {
      auto backend = backend_of(c);
      if (!backend)
        return r.err(backend.error().message);
      (*backend)->toggle_devtools();
      r.ok();
    });
  }
};

} // namespace

std::unique_ptr<Plugin> make_webview_plugin() { return std::make_unique<WebViewPlugin>(); }

} // namespace shell::plugins
