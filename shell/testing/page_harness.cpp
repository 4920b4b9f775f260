/*
 * Builds a headless application around the plugins under test and plays the part of its page.
 * start() must come first, since the accessors and calls go through the backend it creates. A call
 * is posted as JSON with a fresh id, the backend is pumped, and the reply with that id is looked
 * up among the messages the web view has recorded.
 */
#include "shell/testing/page_harness.hpp"

#include <stdexcept>

#include "shell/plugins.hpp"
#include "shell/testing/grants.hpp"

namespace shell::testing {

std::shared_ptr<const Grants> harness_grants(const std::vector<std::string> &ops) {
  auto grants = grants_for(ops);
  // Entries come from grants_for() without a scope; those for HTTP operations are pointed at scope
  // 1, which is filled in just below.
  for (auto &[op, entries] : grants->grants)
    if (op.starts_with("http:"))
      for (auto &entry : entries)
        entry.scope = 1;
  grants->scopes[1].allow.push_back({{"url", "https://*youtube.com"}});
  for (const char *path : {"$RESOURCE", "$RESOURCE/**"})
    grants->service_scopes["fs"].allow.push_back({{"path", path}});
  for (const char *pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
    grants->service_scopes["opener"].allow.push_back({{"url", pattern}});
  return grants;
}

// Overwrites the variables for the whole process and does not restore them, so the harness built
// last decides the paths.
PageHarness::PageHarness(const std::filesystem::path &home) : home_(home) {
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
}

PageHarness::~PageHarness() = default;

std::filesystem::path PageHarness::data_dir() const { return home_ / "data" / harness_identifier; }
std::filesystem::path PageHarness::cache_dir() const {
  return home_ / "cache" / harness_identifier;
}

void PageHarness::start(std::vector<std::unique_ptr<Plugin>> plugins) {
  auto backend = std::make_unique<headless::HeadlessBackend>();
  // The builder takes ownership next, so the raw pointer is kept first. It is valid only as long
  // as the application lives.
  backend_ = backend.get();
  Builder builder(std::move(backend));
  builder.clock(clock_);
  builder.plugin(plugins::make_core_plugin());
  std::vector<std::string> ops;
  for (auto &plugin : plugins) {
    // The names must be collected before the plugin is moved into the builder.
    for (const auto &[op, command] : plugin->commands())
      ops.push_back(op);
    builder.plugin(std::move(plugin));
  }
  for (const char *core : {"event:listen", "event:emit", "resources:close"})
    ops.push_back(core);
  Definition definition;
  definition.product_name = "Plugins";
  definition.version = harness_version;
  definition.identifier = harness_identifier;
  definition.windows = {WindowConfig{}};
  definition.grants = harness_grants(ops);
  definition.plugins = plugin_settings;
  definition.security.loopback_origin = "http://localhost";
  auto built = builder.build(std::move(definition));
  if (!built)
    throw std::runtime_error("build failed: " + built.error().message);
  application_ = std::move(built.value());
  // The tests' loopback pages are "http://localhost:4321/".
  application_->handle().set_loopback_port(4321);
  application_->launch();
  // The page commits while the backend is pumped, so its URL can be read only afterwards.
  backend_->pump();
  page_url = page().core().url();
  if (page_url.empty())
    throw std::runtime_error("the page did not commit");
}

std::int64_t PageHarness::post(const std::string &op, const nlohmann::json &args) {
  // Ids start at 1 and are not reused, so the -1 that reply() assumes for a message without an id
  // matches no call.
  const auto id = next_id_++;
  page().post_message(nlohmann::json{{"id", id}, {"op", op}, {"args", args}}.dump());
  return id;
}

std::optional<nlohmann::json> PageHarness::reply(std::int64_t id) const {
  for (const auto &message : backend_->webview("main")->delivered)
    if (message.value("kind", "") == "reply" && message.value("id", -1) == id)
      return message;
  return std::nullopt;
}

std::vector<nlohmann::json> PageHarness::delivered(const std::string &kind) const {
  std::vector<nlohmann::json> out;
  for (const auto &message : backend_->webview("main")->delivered)
    if (message.value("kind", "") == kind)
      out.push_back(message);
  return out;
}

nlohmann::json PageHarness::call(const std::string &op, const nlohmann::json &args) {
  const auto id = post(op, args);
  // An answer may arrive later than the post, so events are pumped until it does, for at most 15
  // seconds.
  if (!backend_->pump_until([&] { return reply(id).has_value(); }, std::chrono::seconds(15)))
    throw std::runtime_error("no answer to " + op);
  return *reply(id);
}

nlohmann::json PageHarness::value(const std::string &op, const nlohmann::json &args) {
  auto answer = call(op, args);
  // A missing "ok" counts as failure here and as success in error(), so both throw on a malformed
  // answer.
  if (!answer.value("ok", false))
    throw std::runtime_error(op + " failed: " + answer.value("error", ""));
  return answer["value"];
}

std::string PageHarness::error(const std::string &op, const nlohmann::json &args) {
  auto answer = call(op, args);
  if (answer.value("ok", true))
    throw std::runtime_error(op + " succeeded: " + answer.dump());
  return answer.value("error", "");
}

} // namespace shell::testing
