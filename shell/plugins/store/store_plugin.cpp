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
      if (!stores_)
        return r.err(not_started);
      const auto path = string_arg(c.args, "path");
      if (!path)
        return r.err(path.error().message);
      auto found = stores_->find(*path);
      if (!found)
        return r.ok(nullptr);
      r.reply(add_handle(c, found));
    });
    on_store("store:set", [](const Call &c, Store &s, Responder &r) {
      const auto key = string_arg(c.args, "key");
      if (!key)
        return r.err(key.error().message);
      if (c.args.contains("base"))
        return change(c, *key, s, r);
      // A call without a value is refused before anything is taken.
      if (auto value = value_arg(c.args, "value"); !value)
        return r.err(value.error().message);
      r.ok(s.set(*key, *c.take_arg("value")));
    });
    on_store("store:get", [](const Call &c, Store &s, Responder &r) {
      const auto key = string_arg(c.args, "key");
      if (!key)
        return r.err(key.error().message);
      const auto known = optional_count_arg(c.args, "known");
      if (!known)
        return r.err(known.error().message);
      // The kept text of the value goes into the reply as it is: no copy of the value, no dump
      // here. A large value without one is written out by a worker, which then answers. A page
      // that holds the text of this version already gets the version alone, and one that holds
      // the text it was changed from gets that change.
      s.read_text(*key, *known, [r](store::KeyRead read) {
        if (!read.exists)
          return r.ok(nlohmann::json::array({nullptr, false, 0}));
        if (read.change)
          return r.ok(nlohmann::json::array({nullptr,
                                             true,
                                             read.version,
                                             {{"base", read.change->base},
                                              {"prefix", read.change->prefix},
                                              {"suffix", read.change->suffix},
                                              {"middle", read.change->middle}}}));
        if (!read.text)
          return r.ok(nlohmann::json::array({nullptr, true, read.version}));
        r.ok_serialized("[", std::move(read.text), ",true," + std::to_string(read.version) + "]");
      });
    });
    on_store("store:has", [](const Call &c, Store &s, Responder &r) {
      const auto key = string_arg(c.args, "key");
      if (!key)
        return r.err(key.error().message);
      r.ok(s.has(*key));
    });
    on_store("store:delete", [](const Call &c, Store &s, Responder &r) {
      const auto key = string_arg(c.args, "key");
      if (!key)
        return r.err(key.error().message);
      r.ok(s.erase(*key));
    });
    // No store here has defaults, so a reset empties it like clear.
    for (const char *op : {"store:clear", "store:reset"})
      on_store(op, [](const Call &, Store &s, Responder &r) {
        s.clear();
        r.ok();
      });
    on_store("store:keys", [](const Call &, Store &s, Responder &r) { r.ok(s.keys()); });
    on_store("store:values", [](const Call &, Store &s, Responder &r) { r.ok(s.values()); });
    on_store("store:entries", [](const Call &, Store &s, Responder &r) {
      nlohmann::json out = nlohmann::json::array();
      for (auto &[key, value] : s.entries())
        out.push_back({key, std::move(value)});
      r.ok(std::move(out));
    });
    on_store("store:length", [](const Call &, Store &s, Responder &r) { r.ok(s.length()); });
    on_store(
        "store:reload",
        [](const Call &, Store &s, Responder &r) { file_op(r, [&] { s.reload(); }); }, true);
    on_store(
        "store:save", [](const Call &, Store &s, Responder &r) { file_op(r, [&] { s.save(); }); },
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
  static constexpr const char *not_started = "the store plugin has not been started";

  static Result<nlohmann::json> add_handle(const Call &c, std::shared_ptr<Store> store) {
    auto id = c.keep(std::make_shared<StoreHandle>(std::move(store)));
    if (!id)
      return Error{"the page that loaded the store is gone"};
    return nlohmann::json(*id);
  }

  // A command on the store the call names by its resource id.
  template <class F> void on_store(std::string op, F operation, bool async = false) {
    add_command(
        std::move(op),
        [operation](const Call &c, Responder r) {
          const auto rid = rid_arg(c.args);
          if (!rid)
            return r.err(rid.error().message);
          auto handle = c.webview->resources().get<StoreHandle>(*rid);
          if (!handle)
            return r.err("store not found: no store is loaded under this resource id");
          operation(c, *handle->store, r);
        },
        async);
  }

  // A write that names the version of the text it was made from, and how the text changed.
  static void change(const Call &c, const std::string &key, Store &s, Responder &r) {
    store::TextChange change;
    for (auto [name, field] : {std::pair{"base", &change.base}, std::pair{"prefix", &change.prefix},
                               std::pair{"suffix", &change.suffix}}) {
      auto count = count_arg(c.args, name);
      if (!count)
        return r.err(count.error().message);
      *field = *count;
    }
    auto middle = string_arg(c.args, "middle");
    if (!middle)
      return r.err(middle.error().message);
    change.middle = std::move(*middle);
    s.change(key, std::move(change), [r](Result<std::uint64_t> version) {
      if (!version)
        return r.err(version.error().message);
      r.ok(*version);
    });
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
    const auto path = string_arg(c.args, "path");
    if (!path)
      return r.err(path.error().message);
    const auto auto_save = bool_arg_or(c.args, "autoSave", false);
    if (!auto_save)
      return r.err(auto_save.error().message);
    if (!stores_)
      return r.err(not_started);
    try {
      r.reply(add_handle(c, stores_->open(*path, *auto_save)));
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
