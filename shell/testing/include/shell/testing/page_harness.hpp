#pragma once
// A headless application with the plugin services and one page in window "main", called the way the
// page calls: JSON messages through the web view, answers read from what it delivered.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/builder.hpp"
#include "shell/capabilities.hpp"
#include "shell/clock.hpp"
#include "shell/headless.hpp"
#include "shell/testing/temp_dir.hpp"

namespace shell::testing {

// Every operation named is granted to window "main"; HTTP within the video site's scope, the opener
// for mail, telephone and web addresses, the file system below $RESOURCE.
std::shared_ptr<const Grants> harness_grants(const std::vector<std::string> &ops);

class PageHarness {
public:
  // Points HOME and the XDG directories into `home` before anything reads them.
  explicit PageHarness(const std::filesystem::path &home);
  ~PageHarness();

  // Builds and launches with `plugins` (in this order); the page commits on the embedded origin.
  void start(std::vector<std::unique_ptr<Plugin>> plugins);

  // One call from the page; waits for its answer (the reply message).
  nlohmann::json call(const std::string &op, const nlohmann::json &args);
  // The value of a call that must succeed.
  nlohmann::json value(const std::string &op, const nlohmann::json &args);
  // The refusal text of a call that must fail.
  std::string error(const std::string &op, const nlohmann::json &args);
  // Posts without waiting; returns the call id.
  std::int64_t post(const std::string &op, const nlohmann::json &args);
  // The reply to `id`, if it has been delivered.
  std::optional<nlohmann::json> reply(std::int64_t id) const;
  // Messages of another kind ("event", "channel") delivered so far.
  std::vector<nlohmann::json> delivered(const std::string &kind) const;

  headless::HeadlessBackend &backend() { return *backend_; }
  headless::HeadlessWebView &page() { return *backend_->webview("main"); }
  headless::HeadlessWindow &window() { return *backend_->window("main"); }
  App app() { return application_->handle(); }
  ManualClock &clock() { return *clock_; }
  const std::filesystem::path &home() const { return home_; }
  std::filesystem::path data_dir() const;
  std::filesystem::path cache_dir() const;

  std::string page_url;
  // Plugin name -> its settings in the definition; set before start().
  std::map<std::string, nlohmann::json> plugin_settings;

private:
  std::filesystem::path home_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  headless::HeadlessBackend *backend_ = nullptr;
  std::unique_ptr<Application> application_;
  std::int64_t next_id_ = 1;
};

inline constexpr const char *harness_identifier = "com.example.plugins";
inline constexpr const char *harness_version = "3.4.5-beta.1";

} // namespace shell::testing
