// The start-up update on a headless application against a local HTTPS release server: its
// output lines, what it does on disk, and how it ends.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "release_fixture.hpp"
#include "shell/builder.hpp"
#include "shell/failure.hpp"
#include "shell/headless.hpp"
#include "shell/testing/page_harness.hpp"
#include "shell/testing/temp_dir.hpp"
#include "tls_fixture.hpp"
#include "update.hpp"
#include "updater/error.hpp"
#include "updater/plugin.hpp"

namespace {

using namespace pelmora::updater::testing;
namespace fs = std::filesystem;

constexpr const char *identifier = "com.example.pelmora";

std::string descriptor(const std::string &version) {
  return std::string("{\"identifier\": \"") + identifier + "\", \"version\": \"" + version +
         "\", \"executable\": \"pelmora\"}";
}

class StartupUpdate : public ::testing::Test {
protected:
  TempDir dir;
  shell::plugins::testing::TestCertificate cert =
      shell::plugins::testing::make_test_certificate(dir.path());
  KeyPair key = KeyPair::make();
  fs::path bundle = dir.path() / "apps" / "Pelmora";
  std::string package = make_archive({{Entry::file, "Pelmora/bundle.json", descriptor("0.7.0")},
                                      {Entry::file, "Pelmora/pelmora", "program 0.7.0\n", 0755}});
  std::mutex mutex;
  std::string manifest;
  int manifest_status = 200;
  int package_status = 200;
  std::string served; // the package bytes the server sends
  std::unique_ptr<shell::plugins::testing::TlsServer> server;
  std::unique_ptr<shell::Application> application;
  std::vector<std::string> lines;
  int restarts = 0;
  shell::Result<void> restart_result;
  std::atomic<int> package_requests{0};
  pelmora::updater::Mover move = pelmora::updater::rename_path;

  void SetUp() override {
    make_bundle(bundle, identifier, "0.6.2");
    served = package;
    server = std::make_unique<shell::plugins::testing::TlsServer>(cert);
    server->routes().Get("/pelmora/latest.json",
                         [this](const httplib::Request &, httplib::Response &res) {
                           std::lock_guard lock(mutex);
                           res.status = manifest_status;
                           res.set_content(manifest, "application/json");
                         });
    // The package in three pieces of 3, 4 and the rest, each arriving on its own.
    server->routes().Get(
        "/package.tar.gz", [this](const httplib::Request &, httplib::Response &res) {
          std::lock_guard lock(mutex);
          ++package_requests;
          res.status = package_status;
          if (package_status != 200)
            return;
          const std::string bytes = served;
          res.set_content_provider(
              bytes.size(), "application/octet-stream",
              [bytes](size_t offset, size_t, httplib::DataSink &sink) {
                const size_t size = offset == 0 ? 3 : offset == 3 ? 4 : bytes.size() - 7;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                sink.write(bytes.data() + offset, size);
                return true;
              });
        });
    server->start();
    offer("0.7.0", package);
  }

  std::string url(const std::string &path) const {
    return "https://localhost:" + std::to_string(server->port()) + path;
  }

  void offer(const std::string &version, const std::string &signed_bytes, bool prehashed = true) {
    std::lock_guard lock(mutex);
    manifest = nlohmann::json{{"version", version},
                              {"url", url("/package.tar.gz")},
                              {"signature", base64(sign_file(key, signed_bytes, prehashed))}}
                   .dump();
  }

  shell::App app(bool with_plugin = true) {
    shell::Definition def;
    def.product_name = "Pelmora";
    def.identifier = identifier;
    def.version = "0.6.2";
    def.plugins["updater"] = {{"endpoints", {url("/pelmora/latest.json")}},
                              {"pubkey", key.pubkey_setting()}};
    shell::Builder builder(std::make_unique<shell::headless::HeadlessBackend>());
    if (with_plugin) {
      auto options = pelmora::updater::default_options();
      options.install_location = bundle;
      options.transport.ca_file = cert.cert.string();
      options.install.move = move;
      builder.plugin(std::make_unique<pelmora::updater::UpdaterPlugin>(options));
    }
    auto built = builder.build(def);
    EXPECT_TRUE(built.ok());
    application = std::move(built.value());
    return application->handle();
  }

  pelmora_lib::UpdateSteps steps() {
    return {[this](std::string_view line) { lines.emplace_back(line); },
            [this] {
              ++restarts;
              return restart_result;
            }};
  }

  // The failure report of the task, or "" when it ended quietly.
  std::string run_task(const shell::App &handle) {
    ::testing::internal::CaptureStderr();
    try {
      pelmora_lib::run_update_task(handle, steps());
    } catch (const shell::Failure &) {
    }
    return ::testing::internal::GetCapturedStderr();
  }
};

using Lines = std::vector<std::string>;

TEST_F(StartupUpdate, InstallsANewerReleaseWithProgressLinesThenRestarts) {
  const std::string size = std::to_string(package.size());
  for (bool prehashed : {true, false}) {
    lines.clear();
    restarts = 0;
    fs::remove_all(bundle);
    make_bundle(bundle, identifier, "0.6.2");
    offer("0.7.0", package, prehashed);
    EXPECT_EQ(run_task(app()), "");
    EXPECT_EQ(lines, (Lines{"downloaded 3 from Some(" + size + ")\n",
                            "downloaded 7 from Some(" + size + ")\n",
                            "downloaded " + size + " from Some(" + size + ")\n",
                            "download finished\n", "update installed\n"}));
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(read_file(bundle / "pelmora"), "program 0.7.0\n");
  }
}

TEST_F(StartupUpdate, NothingNewerWritesNothing) {
  for (auto [status, version] :
       {std::pair{204, "0.7.0"}, std::pair{200, "0.6.2"}, std::pair{200, "v0.6.1"}}) {
    offer(version, package);
    manifest_status = status;
    EXPECT_EQ(run_task(app()), "") << status << " " << version;
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(restarts, 0);
  }
}

TEST_F(StartupUpdate, FailuresEndTheTaskWithAReportAndLeaveTheBundle) {
  const std::string before = snapshot(bundle);
  std::string tampered = package;
  tampered.back() ^= 1;
  const std::string size = std::to_string(package.size());
  struct Case {
    const char *name;
    std::string signed_bytes;
    std::string served;
    int status;
    Lines lines;
    std::string report_end;
  };
  const Case cases[] = {
      {"tampered package", package, tampered, 200,
       Lines{"downloaded 3 from Some(" + size + ")\n", "downloaded 7 from Some(" + size + ")\n",
             "downloaded " + size + " from Some(" + size + ")\n", "download finished\n"},
       "the start-up update ended with an error: Minisign(VerificationFailed)\n"},
      {"another key", "", package, 200,
       Lines{"downloaded 3 from Some(" + size + ")\n", "downloaded 7 from Some(" + size + ")\n",
             "downloaded " + size + " from Some(" + size + ")\n", "download finished\n"},
       "the start-up update ended with an error: Minisign(KeyIdMismatch)\n"},
      {"404", package, package, 404, Lines{},
       "the start-up update ended with an error: Network(\"Download request failed with status: "
       "404 Not Found\")\n"},
  };
  for (const auto &c : cases) {
    lines.clear();
    {
      std::lock_guard lock(mutex);
      served = c.served;
      package_status = c.status;
    }
    if (c.signed_bytes.empty()) {
      KeyPair other = KeyPair::make();
      std::lock_guard lock(mutex);
      manifest = nlohmann::json{{"version", "0.7.0"},
                                {"url", url("/package.tar.gz")},
                                {"signature", base64(sign_file(other, package, true))}}
                     .dump();
    } else {
      offer("0.7.0", c.signed_bytes);
    }
    const std::string report = run_task(app());
    EXPECT_TRUE(report.starts_with("thread '")) << c.name << ": " << report;
    EXPECT_NE(report.find("failed at src/update:"), std::string::npos) << report;
    EXPECT_TRUE(report.ends_with(c.report_end)) << c.name << ": " << report;
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(snapshot(bundle), before) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(bundle.parent_path()), fs::directory_iterator{}),
              1);
  }
}

TEST_F(StartupUpdate, WithoutThePluginTheStateIsMissing) {
  const std::string report = run_task(app(false));
  EXPECT_NE(report.find("state not managed for the updater"), std::string::npos) << report;
  EXPECT_TRUE(lines.empty());
}

// Which failure is told how; only a refused restart is a failed restart.
TEST_F(StartupUpdate, EachFailureIsToldForWhatItIs) {
  const std::string size = std::to_string(package.size());
  const Lines downloaded = {
      "downloaded 3 from Some(" + size + ")\n", "downloaded 7 from Some(" + size + ")\n",
      "downloaded " + size + " from Some(" + size + ")\n", "download finished\n"};
  Lines installed = downloaded;
  installed.push_back("update installed\n");
  struct Case {
    const char *name;
    std::function<void()> arrange;
    std::string report_end; // the report's last line, or its start when it ends in "..."
    Lines lines;
    int package_requests;
  };
  const Case cases[] = {
      {"the restart refused",
       [&] { restart_result = shell::Error{"cannot restart /x: Exec format error"}; },
       "the restart into the installed update failed: cannot restart /x: Exec format error",
       installed, 1},
      {"the file system failing the install",
       [&] {
         move = [](const fs::path &from, const fs::path &) -> int {
           throw fs::filesystem_error("cannot move", from,
                                      std::make_error_code(std::errc::no_space_on_device));
         };
       },
       "the start-up update ended with an error: Io(\"filesystem error: cannot move: No space "
       "left on device...",
       downloaded, 1},
      {"not running from a bundle", [&] { fs::remove(bundle / "bundle.json"); },
       "the start-up update ended with an error: NotABundle(\"" + bundle.string() +
           " holds no bundle descriptor of com.example.pelmora, so it is not replaced\")",
       Lines{}, 0},
  };
  for (const auto &c : cases) {
    fs::remove_all(bundle);
    make_bundle(bundle, identifier, "0.6.2");
    lines.clear();
    restart_result = {};
    move = pelmora::updater::rename_path;
    package_requests = 0;
    c.arrange();
    std::string report = run_task(app());
    ASSERT_TRUE(report.ends_with("\n")) << c.name << ": " << report;
    report.pop_back();
    const std::string last = report.substr(report.rfind('\n') + 1);
    std::string want = c.report_end;
    if (want.ends_with("...")) {
      want.resize(want.size() - 3);
      EXPECT_TRUE(last.starts_with(want)) << c.name << ": " << last;
    } else {
      EXPECT_EQ(last, want) << c.name;
    }
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(package_requests.load(), c.package_requests) << c.name;
  }
}

// The page's side of the updater against the same release server.
using UpdaterPage = StartupUpdate;

// The page holds one update: each re-check's update, once its package has verified, takes the
// place of the one before, which the page releases. The verified packages held stay at one.
TEST_F(UpdaterPage, ReleasedUpdatesGiveUpTheirPackages) {
  offer("3.5.0", package);
  TempDir home;
  shell::testing::PageHarness page(home.path());
  page.plugin_settings["updater"] = {{"endpoints", {url("/pelmora/latest.json")}},
                                     {"pubkey", key.pubkey_setting()}};
  auto options = pelmora::updater::default_options();
  options.install_location = bundle;
  options.transport.ca_file = cert.cert.string();
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  plugins.push_back(std::make_unique<pelmora::updater::UpdaterPlugin>(options));
  page.start(std::move(plugins));
  ASSERT_EQ(pelmora::updater::held_packages(), 0u);

  std::vector<nlohmann::json> rids;
  for (int check = 0; check < 3; ++check) {
    SCOPED_TRACE(check);
    const nlohmann::json found = page.value("updater:check", nlohmann::json::object());
    ASSERT_TRUE(found.is_object()) << found.dump();
    EXPECT_EQ(found["version"], "3.5.0");
    page.value("updater:download", {{"rid", found["rid"]}});
    if (!rids.empty())
      page.value("resources:close", {{"rid", rids.back()}});
    rids.push_back(found["rid"]);
    EXPECT_EQ(pelmora::updater::held_packages(), 1u);
  }
  EXPECT_EQ(page.error("updater:install", {{"rid", rids.front()}}),
            "no such update: it was released or never checked for");
  page.value("resources:close", {{"rid", rids.back()}});
  EXPECT_EQ(pelmora::updater::held_packages(), 0u);
}

TEST(UpdaterPlugin, RefusesEndpointsThatAreNotHttps) {
  shell::Definition def;
  def.identifier = identifier;
  def.version = "0.6.2";
  def.plugins["updater"] = {{"endpoints", {"https://a.example/x", "http://b.example/latest.json"}},
                            {"pubkey", "k"}};
  shell::Builder builder(std::make_unique<shell::headless::HeadlessBackend>());
  auto built = builder.build(def);
  ASSERT_TRUE(built.ok());
  auto handle = built.value()->handle();
  auto registered = handle.register_plugin(std::make_unique<pelmora::updater::UpdaterPlugin>());
  ASSERT_FALSE(registered.ok());
  EXPECT_EQ(registered.error().message,
            "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_EQ(handle.find_plugin("updater"), nullptr);

  def.plugins["updater"]["endpoints"] = nlohmann::json::array();
  shell::Builder empty(std::make_unique<shell::headless::HeadlessBackend>());
  auto app = empty.build(def);
  ASSERT_TRUE(app.ok());
  auto plugin = std::make_unique<pelmora::updater::UpdaterPlugin>();
  auto *raw = plugin.get();
  ASSERT_TRUE(app.value()->handle().register_plugin(std::move(plugin)).ok());
  try {
    raw->configured();
    ADD_FAILURE() << "no endpoints accepted";
  } catch (const pelmora::updater::Error &e) {
    EXPECT_STREQ(e.what(), "Updater does not have any endpoints set.");
    EXPECT_EQ(e.debug(), "EmptyEndpoints");
  }
}

// The update calls read their resource id as every plugin does, and refuse as every plugin does.
TEST(UpdaterPlugin, RefusesAnUnreadableOrUnknownUpdate) {
  TempDir home;
  shell::testing::PageHarness page(home.path());
  page.plugin_settings["updater"] = {{"endpoints", {"https://releases.example/latest.json"}},
                                     {"pubkey", "k"}};
  std::vector<std::unique_ptr<shell::Plugin>> plugins;
  plugins.push_back(std::make_unique<pelmora::updater::UpdaterPlugin>());
  page.start(std::move(plugins));
  const std::string no_rid = "invalid args `rid`: expected a resource id";
  for (const char *op : {"updater:download", "updater:install"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(page.error(op, nlohmann::json::object()), no_rid);
    EXPECT_EQ(page.error(op, {{"rid", "1"}}), no_rid);
    EXPECT_EQ(page.error(op, {{"rid", -1}}), no_rid);
    EXPECT_EQ(page.error(op, {{"rid", 4294967296LL}}), no_rid);
    EXPECT_EQ(page.error(op, {{"rid", 77}}),
              "no such update: it was released or never checked for");
  }
}

} // namespace
