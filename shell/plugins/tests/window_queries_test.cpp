// The window's read-only queries, the file choosers and revealing an item, called from the page on
// the headless backend's scripted window and screen.

#include "shell/testing/page_harness.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "shell/plugins.hpp"
#include "shell/testing/temp_dir.hpp"

namespace shell::plugins {
namespace {

using json = nlohmann::json;
using shell::testing::PageHarness;
using shell::testing::TempDir;

// Builds new plugins on each call, because start() takes ownership of the list it is given.
std::vector<std::unique_ptr<Plugin>> plugins() {
  std::vector<std::unique_ptr<Plugin>> list;
  list.push_back(make_window_plugin());
  list.push_back(make_dialog_plugin());
  list.push_back(make_opener_plugin());
  return list;
}

class WindowQueriesTest : public ::testing::Test {
protected:
  TempDir home;
  // Must stay below `home`: it is built from that path, and members are destroyed in reverse
  // order, so the application is gone before its directory is removed.
  PageHarness page{home.path()};
};

// The two displays stand side by side: this one covers x from 0 up to 1920, the second goes from
// 1920 up to 3200. Their heights differ, 1080 against 1024, so a y of 1050 would be on the first
// and off the second.
const json first_display = {{"name", "Headless-1"},
                            {"size", {{"width", 1920.0}, {"height", 1080.0}}},
                            {"position", {{"x", 0.0}, {"y", 0.0}}},
                            {"scaleFactor", 1.0}};
const json second_display = {{"name", "Headless-2"},
                             {"size", {{"width", 1280.0}, {"height", 1024.0}}},
                             {"position", {{"x", 1920.0}, {"y", 0.0}}},
                             {"scaleFactor", 2.0}};

// Sets the scripted window to values that mostly differ from one another, then reads each one back
// through the page, so a query wired to the wrong getter shows up as a mismatch.
TEST_F(WindowQueriesTest, EveryQueryReadsTheCallersWindowAndScreen) {
  page.start(plugins());
  auto &w = page.window();
  w.set_title("Fixture Title");
  w.set_position({1950, 100}); // on the second display
  w.scale = 2;
  w.minimized = true;
  w.enabled = false;
  w.theme_value = Theme::dark;
  w.config.maximizable = false;
  w.config.closable = false;
  w.set_always_on_top(true);
  w.set_focused(true);
  // This point is off both displays: the cursor query reports it as it is, without clamping it to
  // a screen.
  page.backend().cursor = {-5, 2000};

  // The frame is a title bar of 28 above the content. The outer y is therefore 100 - 28 = 72 and
  // the outer height 600 + 28 = 628, while x and width stay the same. The scale of 2 changes none
  // of these numbers.
  const std::vector<std::tuple<std::string, json, json>> cases = {
      {"window:list", json::object(), json::array({"main"})},
      {"window:title", json::object(), "Fixture Title"},
      {"window:scale-factor", json::object(), 2.0},
      {"window:inner-position", json::object(), {{"x", 1950.0}, {"y", 100.0}}},
      {"window:outer-position", json::object(), {{"x", 1950.0}, {"y", 72.0}}},
      {"window:inner-size", json::object(), {{"width", 800.0}, {"height", 600.0}}},
      {"window:outer-size", json::object(), {{"width", 800.0}, {"height", 628.0}}},
      {"window:is-fullscreen", json::object(), false},
      {"window:is-minimized", json::object(), true},
      {"window:is-maximized", json::object(), false},
      {"window:is-focused", json::object(), true},
      {"window:is-decorated", json::object(), true},
      {"window:is-resizable", json::object(), true},
      {"window:is-maximizable", json::object(), false},
      {"window:is-minimizable", json::object(), true},
      {"window:is-closable", json::object(), false},
      {"window:is-visible", json::object(), true},
      {"window:is-enabled", json::object(), false},
      {"window:is-always-on-top", json::object(), true},
      {"window:theme", json::object(), "dark"},
      {"window:current-monitor", json::object(), second_display},
      {"window:primary-monitor", json::object(), first_display},
      {"window:available-monitors", json::object(), json::array({first_display, second_display})},
      {"window:cursor-position", json::object(), {{"x", -5.0}, {"y", 2000.0}}},
      // A display holds its left and top edges, not its right and bottom ones.
      {"window:monitor-from-point", {{"x", 1919.5}, {"y", 0}}, first_display},
      {"window:monitor-from-point", {{"x", 1920}, {"y", 1023}}, second_display},
      {"window:monitor-from-point", {{"x", 1920}, {"y", 1024}}, nullptr},
      {"window:monitor-from-point", {{"x", 100}, {"y", 1080}}, nullptr},
      {"window:monitor-from-point", {{"x", -1}, {"y", 10}}, nullptr},
  };
  // The operation and its arguments are printed on a mismatch, since the cases share this one
  // assertion.
  for (const auto &[op, args, expected] : cases)
    EXPECT_EQ(page.value(op, args), expected) << op << " " << args.dump();
}

TEST_F(WindowQueriesTest, AnUndecoratedWindowHasNoFrameAndAnEmptyScreenNoMonitor) {
  page.start(plugins());
  // With no frame the 28 of the title bar falls away, so the outer position and size equal the
  // inner ones.
  page.window().set_decorated(false);
  page.window().set_position({10, 20});
  // With no displays, the queries for a single monitor answer null, but the list is an empty
  // array, so a page can loop over it without a check.
  page.backend().displays.clear();
  EXPECT_EQ(page.value("window:outer-position", json::object()), (json{{"x", 10.0}, {"y", 20.0}}));
  EXPECT_EQ(page.value("window:outer-size", json::object()),
            (json{{"width", 800.0}, {"height", 600.0}}));
  EXPECT_EQ(page.value("window:current-monitor", json::object()), nullptr);
  EXPECT_EQ(page.value("window:primary-monitor", json::object()), nullptr);
  EXPECT_EQ(page.value("window:available-monitors", json::object()), json::array());
  EXPECT_EQ(page.value("window:theme", json::object()), "light");
}

TEST_F(WindowQueriesTest, BadPointsAndUngrantedSettersAreRefused) {
  page.start(plugins());
  // A number written as a string is refused, not converted.
  EXPECT_EQ(page.error("window:monitor-from-point", {{"x", "1"}, {"y", 0}}),
            "invalid args `x`: expected a number");
  // Here `y` is missing. The default of true makes an answer without an "ok" field fail the check
  // too.
  EXPECT_FALSE(page.call("window:monitor-from-point", {{"x", 1}}).value("ok", true));
  // The harness grants the operations that the started plugins register, plus a few core ones.
  // These setters are not among them, so the refusal comes from the access check.
  for (const char *op : {"window:set-size", "window:set-title", "window:close"})
    EXPECT_EQ(page.error(op, {{"value", "x"}}),
              std::string("Command ") + op + " not allowed by ACL");
  // The title is still empty and the window still open, which shows that the refused calls had no
  // effect.
  EXPECT_EQ(page.value("window:title", json::object()), "");
  EXPECT_FALSE(page.window().closed);
}

TEST_F(WindowQueriesTest, FileChoosersAnswerWithThePickedPathsOrNull) {
  page.start(plugins());
  auto &backend = page.backend();
  std::vector<std::string> picked;
  // Captures `picked` by reference, so each later change to it sets the next chooser's answer.
  backend.file_answer = [&](const FileDialog &) { return picked; };

  picked = {"/srv/a.json", "/srv/b.json"};
  EXPECT_EQ(page.value("dialog:open", {{"multiple", true}}),
            json::array({"/srv/a.json", "/srv/b.json"}));
  // Without "multiple" the answer is the first path as a plain string, even though the chooser
  // gave back two.
  EXPECT_EQ(page.value("dialog:open", json::object()), "/srv/a.json");
  EXPECT_EQ(page.value("dialog:save", {{"defaultPath", "/srv/x.json"}}), "/srv/a.json");
  // An empty pick means that nothing was chosen. The answer is then null, also for "multiple", and
  // not an empty array.
  picked.clear();
  EXPECT_EQ(page.value("dialog:open", {{"multiple", true}}), nullptr);
  EXPECT_EQ(page.value("dialog:save", json::object()), nullptr);

  page.value("dialog:open",
             {{"title", "Import"},
              {"defaultPath", "/srv"},
              {"directory", true},
              {"filters", json::array({{{"name", "JSON"}, {"extensions", {"json", "txt"}}}})}});
  // Refers to an element inside the backend's list, so it is read before the next call shows
  // another chooser.
  const FileDialog &shown = backend.file_dialogs.back();
  EXPECT_EQ(shown.title, "Import");
  EXPECT_EQ(shown.default_path, "/srv");
  EXPECT_TRUE(shown.directory);
  EXPECT_FALSE(shown.multiple);
  ASSERT_EQ(shown.filters.size(), 1u);
  EXPECT_EQ(shown.filters[0].name, "JSON");
  EXPECT_EQ(shown.filters[0].extensions, (std::vector<std::string>{"json", "txt"}));

  // A save picks one file: choosing several or folders is not its to ask.
  page.value("dialog:save", {{"multiple", true}, {"directory", true}});
  EXPECT_FALSE(backend.file_dialogs.back().multiple);
  EXPECT_FALSE(backend.file_dialogs.back().directory);

  const std::size_t shown_before = backend.file_dialogs.size();
  // Three malformed filters: a string in place of the list, an entry without extensions, and an
  // extension that is a number.
  for (const json &filters : {json("json"), json::array({{{"name", "x"}}}),
                              json::array({{{"name", "x"}, {"extensions", {1}}}})})
    EXPECT_FALSE(page.call("dialog:open", {{"filters", filters}}).value("ok", true)) << filters;
  EXPECT_EQ(backend.file_dialogs.size(), shown_before) << "a bad call shows no chooser";
}

TEST_F(WindowQueriesTest, RevealShowsOnlyExistingItemsByTheirAbsolutePath) {
  page.start(plugins());
  const auto folder = home.path() / "folder";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "item.json") << "{}";
  std::filesystem::create_symlink(folder / "item.json", home.path() / "link");

  // The first path has a "." in it and the second is a symbolic link, yet both must reach the
  // backend as the same canonical path of the real file.
  page.value("opener:reveal-item-in-dir", {{"path", (folder / "." / "item.json").string()}});
  page.value("opener:reveal-item-in-dir", {{"path", (home.path() / "link").string()}});
  // Computed with canonical() and not joined by hand, since the temporary directory may itself lie
  // behind a symbolic link.
  const std::string canonical = std::filesystem::canonical(folder / "item.json").string();
  EXPECT_EQ(page.backend().revealed_paths, (std::vector<std::string>{canonical, canonical}));

  EXPECT_EQ(page.error("opener:reveal-item-in-dir", {{"path", "folder/item.json"}}),
            "the path to reveal must be absolute: folder/item.json");
  EXPECT_NE(page.error("opener:reveal-item-in-dir", {{"path", (folder / "gone").string()}})
                .find("cannot reveal"),
            std::string::npos);
  // From here the backend refuses to reveal, and its own text must reach the page unchanged.
  page.backend().fail_reveal = "no file manager";
  EXPECT_EQ(page.error("opener:reveal-item-in-dir", {{"path", folder.string()}}),
            "no file manager");
  // Still the two paths from the start: none of the three failed calls added one.
  EXPECT_EQ(page.backend().revealed_paths.size(), 2u);
}

} // namespace
} // namespace shell::plugins
