// The page's key-value stores: "store:*" operations on the stores of the application data
// directory. Each page refers to a store by a resource id of its own; the store itself belongs to
// the application, so a page that loads again finds the contents the last one left.

#include "shell/plugins.hpp"

#include "args.hpp"
#include "store.hpp"

#include <stdexcept>
#include <system_error>

#include "shell/window.hpp"

namespace shell::plugins {
namespace {

using store::Store;
using store::StoreCollection;

struct StoreHandle : Resource {
  explicit StoreHandle(std::shared_ptr<Store> s) : store(std::move(s)) {}
  std::shared_ptr<Store> store;
};

class StorePlugin final : public Plugin {
public:
  StorePlugin() : Plugin("store") {
    add_command(
        "store:load", [this](const Call &c, Responder r) { load(c, r); }, true);
    add_command("store:get-store", [this](const Call &c, Responder r) {
      auto found = stores().find(string_arg(c.args, "path"));
      if (!found)
        return r.ok(nullptr);
      r.ok(add_handle(c, found));
    });
    add_command("store:set", [](const Call &c, Responder r) {
      store_of(c)->set(string_arg(c.args, "key"), value_arg(c.args, "value"));
      r.ok();
    });
    add_command("store:get", [](const Call &c, Responder r) {
      auto value = store_of(c)->get(string_arg(c.args, "key"));
      r.ok(nlohmann::json::array({value ? *value : nlohmann::json(nullptr), value.has_value()}));
    });
    add_command("store:has", [](const Call &c, Responder r) {
      r.ok(store_of(c)->has(string_arg(c.args, "key")));
    });
    add_command("store:delete", [](const Call &c, Responder r) {
      r.ok(store_of(c)->erase(string_arg(c.args, "key")));
    });
    // No store here has defaults, so a reset empties it like clear.
    for (const char *op : {"store:clear", "store:reset"})
      add_command(op, [](const Call &c, Responder r) {
        store_of(c)->clear();
        r.ok();
      });
    add_command("store:keys", [](const Call &c, Responder r) { r.ok(store_of(c)->keys()); });
    add_command("store:values", [](const Call &c, Responder r) { r.ok(store_of(c)->values()); });
    add_command("store:entries", [](const Call &c, Responder r) {
      nlohmann::json out = nlohmann::json::array();
      for (auto &[key, value] : store_of(c)->entries())
        out.push_back({key, std::move(value)});
      r.ok(std::move(out));
    });
    add_command("store:length", [](const Call &c, Responder r) { r.ok(store_of(c)->length()); });
    add_command(
        "store:reload",
        [](const Call &c, Responder r) { file_op(r, [&] { store_of(c)->reload(); }); }, true);
    add_command(
        "store:save", [](const Call &c, Responder r) { file_op(r, [&] { store_of(c)->save(); }); },
        true);
  }

  Result<void> init(App &app, const nlohmann::json &) override {
    std::weak_ptr<detail::AppState> weak = app.state();
    stores_ = std::make_unique<StoreCollection>(app.paths().data, app.clock(),
                                                [weak](std::function<void()> task) {
                                                  if (auto state = weak.lock())
                                                    App(state).spawn(std::move(task));
                                                });
    return {};
  }

  void on_exit(App &) override {
    if (stores_)
      stores_->save_all();
  }

  StoreCollection *collection() const { return stores_.get(); }

private:
  StoreCollection &stores() const {
    if (!stores_)
      throw std::runtime_error("the store plugin has not been started");
    return *stores_;
  }

  static std::uint32_t add_handle(const Call &c, std::shared_ptr<Store> store) {
    auto id = c.keep(std::make_shared<StoreHandle>(std::move(store)));
    if (!id)
      throw std::runtime_error("the page that loaded the store is gone");
    return *id;
  }

  static std::shared_ptr<Store> store_of(const Call &c) {
    auto handle = c.webview->resources().get<StoreHandle>(rid_arg(c.args));
    if (!handle)
      throw std::runtime_error("store not found: no store is loaded under this resource id");
    return handle->store;
  }

  template <class F> static void file_op(Responder &r, F &&op) {
    try {
      op();
      r.ok();
    } catch (const std::system_error &e) {
      r.err(e.what());
    }
  }

  void load(const Call &c, Responder r) {
    const std::string path = string_arg(c.args, "path");
    const bool auto_save = optional_bool_arg(c.args, "autoSave").value_or(false);
    try {
      r.ok(add_handle(c, stores().open(path, auto_save)));
    } catch (const std::invalid_argument &e) {
      r.err(e.what());
    } catch (const std::system_error &e) {
      r.err(e.what());
    }
  }

  std::unique_ptr<StoreCollection> stores_;
};

} // namespace

std::unique_ptr<Plugin> make_store_plugin() { return std::make_unique<StorePlugin>(); }

} // namespace shell::plugins
