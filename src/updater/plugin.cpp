/*
 * Gives the page three commands, check, download and install, which work on one PendingUpdate
 * named by its resource id. Check stores the update record, download adds the package once its
 * signature has been verified, and install takes the package out again. init must run first: it
 * stores the endpoints, key, version and executable from which configured() builds the updater for
 * check and download, and the identifier that install passes on. Failures inside a command are
 * thrown and become the text of its error answer.
 */
#include "updater/plugin.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <curl/curl.h>

#include "shell/curl_handles.hpp"

#include "shell/plugins/args.hpp"
#include "shell/window.hpp"
#include "updater/download.hpp"
#include "updater/error.hpp"
#include "updater/signature.hpp"
#include "updater/version.hpp"

namespace pelmora::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view insecure_text =
    "The configured updater endpoint must use a secure protocol like `https`.";

// A NUL is refused because libcurl would see only the text before it. Text that does not parse as
// a URL counts as not https.
bool is_https(const std::string &url) {
  shell::CurlUrl handle(curl_url());
  if (url.find('\0') != std::string::npos ||
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return false;
  char *scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return false;
  const bool https = std::string_view(scheme) == "https";
  // libcurl hands over ownership of the scheme text, and it may be freed only after the
  // comparison, which reads it in place.
  curl_free(scheme);
  return https;
}

// Shared by all pending updates, while each one's mutex guards just its own package, so the
// counter has to be atomic by itself.
std::atomic<std::size_t> packages_held{0};

// An update the page checked for, with the package its download verified. The package goes with
// the update: once the page releases it and no call on it runs, its memory is freed.
class PendingUpdate : public shell::Resource {
public:
  // Filled in by check before the update is stored under its id, and only read after that, so it
  // needs no lock.
  UpdateRecord record;

  // Goes through take() so that a package still held is also removed from the count.
  ~PendingUpdate() override { take(); }

  void hold(std::string package) {
    std::lock_guard lock(mutex_);
    // Only the change from empty to held is counted: two holds and then one take give 1, 1 and 0.
    if (!package_)
      ++packages_held;
    package_ = std::move(package);
  }

  // Swapping with an empty optional leaves package_ empty, whereas moving from it would leave it
  // engaged with a moved-from string. Of two calls at the same time, just one gets the package.
  std::optional<std::string> take() {
    std::optional<std::string> package;
    std::lock_guard lock(mutex_);
    package.swap(package_);
    if (package)
      --packages_held;
    return package;
  }

private:
  std::mutex mutex_;
  std::optional<std::string> package_;
};

nlohmann::json optional_text(const std::optional<std::string> &text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Read as every plugin reads a resource id, with the same refusal text.
std::uint32_t rid_of(const nlohmann::json &args) {
  auto rid = shell::plugins::rid_arg(args);
  if (!rid)
    throw std::runtime_error(rid.error().message);
  return *rid;
}

// The shared pointer keeps the update alive for the whole call, even if the page releases the id
// meanwhile.
std::shared_ptr<PendingUpdate> pending_of(const shell::Call &c) {
  auto pending = c.webview->resources().get<PendingUpdate>(rid_of(c.args));
  if (!pending)
    throw Error(ErrorKind::no_package, "no such update: it was released or never checked for");
  return pending;
}

// Runs `body` and answers with its value or its error's display text.
template <class Body> void answer(shell::Responder &r, Body &&body) {
  try {
    // body() finishes before ok() is called, so a throwing body leads to an error answer alone.
    r.ok(body());
  } catch (const Error &e) {
    r.err(e.display());
  } catch (const std::exception &e) {
    r.err(e.what());
  }
}

} // namespace

std::size_t held_packages() { return packages_held; }

PluginOptions default_options() {
  PluginOptions o;
  o.target_key = PELMORA_UPDATE_TARGET;
  o.max_package_bytes = PELMORA_DOWNLOAD_CAP;
  // The version macro must be a string literal, because it is joined to the prefix at compile
  // time.
  o.transport.user_agent = "pelmora-updater/" PELMORA_UPDATER_VERSION;
#ifdef PELMORA_TEST_BUILD
  // Test builds only: the release server is a local fixture with a certificate of its own.
  if (const char *ca = std::getenv("PELMORA_TEST_CA_FILE"); ca && *ca)
    o.transport.ca_file = ca;
  if (const char *to = std::getenv("PELMORA_TEST_CONNECT_TO"); to && *to) {
    // The variable is a comma-separated list, and empty items are skipped: "a,,b" adds two
    // entries.
    std::stringstream list(to);
    for (std::string entry; std::getline(list, entry, ',');)
      if (!entry.empty())
        o.transport.connect_to.push_back(entry);
  }
#endif
  return o;
}

// The check, download and install handlers capture `this`, so the plugin must stay at its address
// for as long as they can be called.
UpdaterPlugin::UpdaterPlugin(PluginOptions options)
    : shell::Plugin("updater"), options_(std::move(options)) {
  add_command(
      "updater:check",
      [this](const shell::Call &c, shell::Responder r) {
        answer(r, [&]() -> nlohmann::json {
          auto record = check(configured());
          if (!record)
            return nullptr;
          auto pending = std::make_shared<PendingUpdate>();
          pending->record = *record;
          // Without an id nothing else owns the update, so it is freed when this call returns.
          auto rid = c.keep(pending);
          if (!rid)
            return nullptr; // the page has gone
          return {{"version", record->version},
                  {"currentVersion", record->current_version},
                  {"date", optional_text(record->date)},
                  {"body", optional_text(record->notes)},
                  {"rid", *rid}};
        });
      },
      true);
  add_command(
      "updater:download",
      [this](const shell::Call &c, shell::Responder r) {
        answer(r, [&]() -> nlohmann::json {
          auto pending = pending_of(c);
          // The event channel is optional; without one, `send` does nothing and the download runs
          // just the same.
          auto events = c.args.contains("onEvent") ? c.channel(c.args["onEvent"]) : std::nullopt;
          auto send = [&](const nlohmann::json &message) {
            if (events)
              events->send(message);
          };
          // Taking it before the transfer frees the old bytes early and means that a failed
          // download leaves nothing to install.
          pending->take(); // a new download replaces what an earlier one held
          const ConfiguredUpdater updater = configured();
          bool started = false;
          std::string package = download_package(
              pending->record, updater.transport, updater.max_package_bytes,
              [&](std::uint64_t length, std::optional<std::uint64_t> expected) {
                // "Started" goes out with the first chunk, as the expected length arrives with it;
                // contentLength is null when that length is unknown.
                if (!started) {
                  started = true;
                  send({{"event", "Started"},
                        {"data",
                         {{"contentLength",
                           expected ? nlohmann::json(*expected) : nlohmann::json(nullptr)}}}});
                }
                send({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
              },
              [&] {
                send({{"event", "Finished"}});
              });
          // A throw here skips hold(), so an update holds only packages that passed. "Finished"
          // reports the transfer alone: the page can receive it and still get an error answer from
          // this step.
          verify_package(package, updater.pubkey, pending->record.signature);
          pending->hold(std::move(package));
          return nullptr;
        });
      },
      true);
  add_command(
      "updater:install",
      [this](const shell::Call &c, shell::Responder r) {
        answer(r, [&]() -> nlohmann::json {
          auto pending = pending_of(c);
          // The package leaves the update before the install starts, so after a failed install the
          // page has to download again.
          std::optional<std::string> package = pending->take();
          if (!package)
            throw Error(ErrorKind::no_package,
                        "The update has no verified package to install: download it first");
          // Location and version come from the record that was checked, not from a newly built
          // configuration.
          install_package(*package, pending->record.install_location, pending->record.version,
                          install_options());
          return nullptr;
        });
      },
      true);
}

shell::Result<void> UpdaterPlugin::init(shell::App &app, const nlohmann::json &settings) {
  if (!settings.is_object())
    return shell::Error{"the updater settings are missing"};
  auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array())
    return shell::Error{"the updater settings have no `endpoints` list"};
  // URLs are gathered in a local list, so a refused endpoint leaves the stored settings untouched.
  // An empty list is accepted here and is reported later by configured().
  std::vector<std::string> urls;
  for (const auto &e : *endpoints) {
    if (!e.is_string())
      return shell::Error{"an updater endpoint is not a string"};
    if (!is_https(e.get<std::string>()))
      return shell::Error{std::string(insecure_text)};
    urls.push_back(e.get<std::string>());
  }
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string())
    return shell::Error{"the updater settings have no `pubkey` text"};
  endpoints_ = std::move(urls);
  pubkey_ = pubkey->get<std::string>();
#ifdef PELMORA_TEST_BUILD
  // The key from the environment replaces the configured one, but the settings must still contain
  // a `pubkey` text to get this far.
  if (const char *key = std::getenv("PELMORA_TEST_UPDATER_PUBKEY"); key && *key)
    pubkey_ = key;
#endif
  auto version = parse_release_version(app.definition().version);
  if (!version)
    return shell::Error{version.error().message};
  current_version_ = version.value();
  // Replaces whatever identifier the options came with, so installs are tied to the running
  // application's own definition.
  options_.install.identifier = app.definition().identifier;
  executable_ = app.executable();
  return {};
}

ConfiguredUpdater UpdaterPlugin::configured() const {
  if (endpoints_.empty())
    throw Error(ErrorKind::empty_endpoints);
  ConfiguredUpdater u;
  u.endpoints = endpoints_;
  u.pubkey = pubkey_;
  u.current_version = current_version_;
  // Splits at the first dash, so "linux-x86_64" gives "linux" and "x86_64", and later dashes stay
  // in the arch. Without a dash the whole key is the target; the test on the next lines matters
  // because npos + 1 wraps to 0 and would make the whole key the arch too.
  const std::size_t dash = options_.target_key.find('-');
  u.target = options_.target_key.substr(0, dash);
  u.arch = dash == std::string::npos ? std::string() : options_.target_key.substr(dash + 1);
  // The executable's path matters only when no install location was set, as the location is then
  // derived from it.
  if (!options_.install_location && executable_.empty())
    throw Error(ErrorKind::io, "cannot find the running program: /proc/self/exe is unreadable");
  u.install_location =
      options_.install_location ? *options_.install_location : install_location_for(executable_);
  u.transport = options_.transport;
  u.max_package_bytes = options_.max_package_bytes;
  return u;
}

InstallOptions UpdaterPlugin::install_options() const { return options_.install; }

} // namespace pelmora::updater
