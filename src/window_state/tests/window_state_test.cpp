// The window-state plugin on the headless backend with Pelmora's own definition: restore at
// window creation, following moves and resizes, the file written at exit, the page's operations.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app-definition/definition.hpp"
#include "plugin.hpp"
#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/headless.hpp"
#include "shell/testing/read_file.hpp"
#include "shell/testing/temp_dir.hpp"

namespace pelmora::window_state {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shell::Position;
using shell::Size;

// Runs the plugin inside an application on the headless backend and checks the window, the
// plugin's record in memory and the file on disk. A test writes a file if it needs one, calls
// start(), then drives the window as a user or the system would. SetUp has to point the
// configuration directory into the temporary home before start(), because the application looks
// for its file there. The backend is handed over and kept as a plain pointer, so the accessors may
// be used only between start() and the reset of application_. Tests that start more than once
// reset it in between, so that the next start reads the file anew.
class WindowStateTest : public ::testing::Test {
protected:
  void SetUp() override {
    shell::testing::use_as_home(home_);
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  }
  void TearDown() override { application_.reset(); }

  fs::path config_dir() const { return home_ / "config" / "com.brimhold.pelmora"; }
  fs::path state_file() const { return config_dir() / ".window-state.json"; }

  void write_state(const std::string &text) {
    // The directory is made first because ofstream creates no directories. The temporary stream
    // closes at the end of the statement, so the text is written out before start() reads it.
    fs::create_directories(config_dir());
    std::ofstream(state_file()) << text;
  }
  void write_record(const WindowRecord &record) { write_state(format_records({{"main", record}})); }

  // Builds with the window-state plugin alone and creates the window "main".
  void start(Settings settings = {}, bool auto_commit = true) {
    auto backend = std::make_unique<shell::headless::HeadlessBackend>();
    backend->auto_commit = auto_commit;
    // Taken before the move, after which the builder owns the backend.
    backend_ = backend.get();
    shell::Builder builder(std::move(backend));
    builder.plugin(std::make_unique<Plugin>(std::move(settings))).worker_threads(1);
    auto built = builder.build(app_definition::build());
    ASSERT_TRUE(built) << built.error().message;
    application_ = std::move(built.value());
    // As the loopback server would for its port: the tests' loopback page is on 4000.
    application_->handle().set_loopback_port(4000);
    application_->launch();
    backend_->pump();
  }

  shell::App app() const { return application_->handle(); }
  Plugin &plugin() const { return *app().plugin<Plugin>("window-state"); }
  shell::headless::HeadlessWindow &window() const { return *backend_->window("main"); }
  shell::Window &core() const { return *app().window("main"); }
  // A copy, so that later events do not change it; at() throws if there is no record for main.
  WindowRecord record() const { return plugin().records().at("main"); }

  // The page's call on the embedded origin where the window starts, answered.
  json call(const std::string &op, const json &args, const std::string &origin = "") {
    auto &page = *backend_->webview("main");
    // Nothing here puts the page back on its first origin afterwards, so calls from another origin
    // have to come last in a test.
    if (!origin.empty())
      page.commit(origin);
    page.delivered.clear();
    page.post_message(json{{"id", 1}, {"op", op}, {"args", args}}.dump());
    backend_->pump_until([&] { return !page.delivered.empty(); });
    // Without an answer the result is null JSON, and looking up a key in it gives null, so the
    // caller's comparison fails instead of reading an empty container.
    return page.delivered.empty() ? json() : page.delivered.front();
  }

  shell::testing::TempDir home_dir_;
  const fs::path home_ = home_dir_.path();
  shell::headless::HeadlessBackend *backend_ = nullptr;
  std::unique_ptr<shell::Application> application_;
};

// What a window should look like after the restore. Cases may leave off trailing members, which
// then mean not maximized, not full screen, decorated and focused.
struct Restored {
  Position position;
  Size size;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool focused = true;
};

// A place counts if one of the window's corners lies on a monitor: from (-900, -600) a size of
// 1000x700 reaches (100, 100), on the first screen. 3200 is 1920 + 1280, one past the second
// monitor's last column, so that window keeps its opening place. Sizes are fitted between the
// window's minimum, 400x275, and the monitor, 1920x1080. In the last case x plus width is
// 6442450942, beyond 32 bits, and must still count as off every monitor.
TEST_F(WindowStateTest, RestoresTheSavedRecord) {
  struct Case {
    const char *name;
    WindowRecord saved;
    Restored expected;
  };
  // The headless screen: 1920x1080 at (0, 0), then 1280x1024 at (1920, 0).
  const Case cases[] = {
      {"place and size",
       {1000, 700, 100, 50, 0, 0, false, true, true, false},
       {{100, 50}, {1000, 700}}},
      {"on the second monitor",
       {900, 600, 2000, 100, 0, 0, false, true, true, false},
       {{2000, 100}, {900, 600}}},
      {"one corner on a monitor is enough",
       {1000, 700, -900, -600, 0, 0, false, true, true, false},
       {{-900, -600}, {1000, 700}}},
      {"no corner on any monitor: the size only",
       {1000, 700, -5000, -5000, 0, 0, false, true, true, false},
       {{0, 0}, {1000, 700}}},
      {"a right edge is the neighbour's",
       {500, 500, 3200, 0, 0, 0, false, true, true, false},
       {{0, 0}, {500, 500}}},
      {"maximized: placed where it was before, then maximized",
       {1000, 700, 0, 0, 300, 200, true, true, true, false},
       {{300, 200}, {1000, 700}, true}},
      {"full screen and without decorations",
       {1000, 700, 10, 10, 0, 0, false, true, false, true},
       {{10, 10}, {1000, 700}, false, true, false}},
      {"not visible: neither shown nor focused",
       {1000, 700, 10, 10, 0, 0, false, false, true, false},
       {{10, 10}, {1000, 700}, false, false, true, false}},
      {"too small: the window's minimum",
       {100, 50, 10, 10, 0, 0, false, true, true, false},
       {{10, 10}, {400, 275}}},
      {"too large: the monitor's size",
       {60000, 40000, 10, 10, 0, 0, false, true, true, false},
       {{10, 10}, {1920, 1080}}},
      {"huge place and size stay off every monitor",
       {4294967295u, 4294967295u, 2147483647, 2147483647, 0, 0, false, true, true, false},
       {{0, 0}, {1920, 1080}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write_record(c.saved);
    start();
    EXPECT_EQ(window().position(), c.expected.position);
    EXPECT_EQ(window().inner_size(), c.expected.size);
    EXPECT_EQ(window().is_maximized(), c.expected.maximized);
    EXPECT_EQ(window().is_fullscreen(), c.expected.fullscreen);
    EXPECT_EQ(window().is_decorated(), c.expected.decorated);
    EXPECT_EQ(window().is_focused(), c.expected.focused);
    // The window comes on the screen as restored, never first where it was made.
    ASSERT_TRUE(window().first_shown);
    EXPECT_EQ(window().first_shown->position, c.expected.position);
    EXPECT_EQ(window().first_shown->size, c.expected.size);
    EXPECT_EQ(window().first_shown->maximized, c.expected.maximized);
    EXPECT_EQ(window().first_shown->fullscreen, c.expected.fullscreen);
    // Moves and resizes made by the restore itself are not recorded.
    EXPECT_EQ(record(), c.saved);
    application_.reset();
  }
}

// The rows range from no file to a directory in its place, and must end in the same 800x600 window
// at (0, 0). The default record parses, yet its zero size must not be applied.
TEST_F(WindowStateTest, WithoutAUsableRecordTheWindowOpensAsDefined) {
  struct Case {
    const char *name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"no file", [] {}},
      {"not JSON", [&] { write_state("{\"main\": "); }},
      {"a record without fullscreen",
       [&] {
         write_state(R"({"main":{"width":1000,"height":700,"x":5,"y":5,"prev_x":0,"prev_y":0,)"
                     R"("maximized":true,"visible":true,"decorated":true}})");
       }},
      {"the default record", [&] { write_record(WindowRecord{}); }},
      {"a record for another label only",
       [&] {
         write_state(format_records({{"other", {1000, 700, 5, 5, 0, 0, true, true, true, false}}}));
       }},
      {"a directory in the file's place", [&] { fs::create_directories(state_file()); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    start();
    EXPECT_EQ(window().position(), (Position{0, 0}));
    EXPECT_EQ(window().inner_size(), (Size{800, 600}));
    EXPECT_FALSE(window().is_maximized());
    EXPECT_TRUE(window().is_focused());
    // A record is made from the window as it opened.
    EXPECT_EQ(record(), (WindowRecord{800, 600, 0, 0, 0, 0, false, true, true, false}));
    application_.reset();
    std::error_code ignored;
    // Removes whatever the case left, a directory in the file's place too, so that the next one
    // begins without a file. The error_code overload reports a failure there instead of throwing.
    fs::remove_all(config_dir(), ignored);
  }
}

TEST_F(WindowStateTest, FlagsLimitWhatIsRestoredAndRecorded) {
  // The size, place and flags differ from the window as it opens, so an aspect restored without
  // its flag would show. The record is maximized, so the place restored is (prev_x, prev_y) = (7,
  // 8) and not (100, 50), even with flags::position alone. It is also not visible, and the window
  // is expected unfocused in every row, including those without flags::visible.
  const WindowRecord saved{1000, 700, 100, 50, 7, 8, true, false, false, true};
  struct Case {
    std::uint32_t flags;
    Restored expected;
  };
  const Case cases[] = {
      {flags::size, {{0, 0}, {1000, 700}, false, false, true, false}},
      {flags::position, {{7, 8}, {800, 600}, false, false, true, false}},
      {flags::maximized, {{0, 0}, {800, 600}, true, false, true, false}},
      {flags::visible, {{0, 0}, {800, 600}, false, false, true, false}},
      {flags::decorations, {{0, 0}, {800, 600}, false, false, false, false}},
      {flags::fullscreen, {{0, 0}, {800, 600}, false, true, true, false}},
      {flags::all, {{7, 8}, {1000, 700}, true, true, false, false}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    write_record(saved);
    Settings settings;
    settings.state_flags = c.flags;
    start(std::move(settings));
    EXPECT_EQ(window().position(), c.expected.position);
    EXPECT_EQ(window().inner_size(), c.expected.size);
    EXPECT_EQ(window().is_maximized(), c.expected.maximized);
    EXPECT_EQ(window().is_fullscreen(), c.expected.fullscreen);
    EXPECT_EQ(window().is_decorated(), c.expected.decorated);
    EXPECT_EQ(window().is_focused(), c.expected.focused);

    // At exit only the flagged aspects are refreshed from the window.
    window().set_maximized(false);
    // The four calls here set the opposite of each saved flag, so the file shows which ones were
    // read again. With flags::size alone, maximized stays true in the file although the window is
    // no longer maximized.
    window().set_fullscreen(false);
    window().set_decorated(true);
    window().set_visible(true);
    app().exit(0);
    auto written = parse_records(shell::testing::read_file(state_file()));
    ASSERT_TRUE(written);
    const auto &r = written->at("main");
    EXPECT_EQ(r.maximized, (c.flags & flags::maximized) ? false : saved.maximized);
    EXPECT_EQ(r.fullscreen, (c.flags & flags::fullscreen) ? false : saved.fullscreen);
    EXPECT_EQ(r.decorated, (c.flags & flags::decorations) ? true : saved.decorated);
    EXPECT_EQ(r.visible, (c.flags & flags::visible) ? true : saved.visible);
    application_.reset();
  }
}

TEST_F(WindowStateTest, FollowsMovesAndResizes) {
  start();
  window().set_position({120, 80});
  window().set_position({130, 90});
  window().set_inner_size({1024, 768});
  // The second move, to (130, 90), pushes (120, 80) into prev_x and prev_y; the first had put the
  // opening place (0, 0) there.
  EXPECT_EQ(record(), (WindowRecord{1024, 768, 130, 90, 120, 80, false, true, true, false}));

  // Maximized: moves are kept, sizes are not.
  window().set_maximized(true);
  window().set_position({0, 0});
  window().set_inner_size({1920, 1050});
  EXPECT_EQ(record().width, 1024u);
  EXPECT_EQ((std::pair{record().x, record().prev_x}), (std::pair{0, 130}));
  window().set_maximized(false);

  // Minimized: neither.
  window().minimized = true;
  window().set_position({500, 500});
  window().set_inner_size({10, 10});
  EXPECT_EQ((std::pair{record().x, record().width}), (std::pair{0, 1024u}));
  window().minimized = false;

  // Without decorations a screen-filling window was sized, not maximized.
  window().set_maximized(true);
  window().set_decorated(false);
  window().set_inner_size({1920, 1080});
  EXPECT_EQ(record().width, 1920u);
}

TEST_F(WindowStateTest, WhatMovesAndResizesRecordInEachMode) {
  const WindowRecord before{1000, 700, 300, 200, 0, 0, false, true, true, false};
  struct Case {
    const char *mode;
    std::function<void(shell::headless::HeadlessWindow &)> enter;
    WindowRecord after_events; // after two moves and a resize
    WindowRecord after_save;   // and once the record is refreshed from the window
  };
  // In normal mode the second move leaves (480, 360) as the previous place. Maximized, prev_x and
  // prev_y stay (300, 200) over both moves while x and y go to (500, 400), and the size stays. In
  // full screen the events change nothing and the save sets just the flag; for the last two modes
  // the save changes nothing either.
  const Case cases[] = {
      {"normal",
       [](auto &) {},
       {1024, 768, 500, 400, 480, 360, false, true, true, false},
       {1024, 768, 500, 400, 480, 360, false, true, true, false}},
      // The place to return to stays the normal one, whatever places maximizing passes through.
      {"maximized",
       [](auto &w) { w.set_maximized(true); },
       {1000, 700, 500, 400, 300, 200, false, true, true, false},
       {1000, 700, 500, 400, 300, 200, true, true, true, false}},
      {"full screen",
       [](auto &w) { w.set_fullscreen(true); },
       before,
       {1000, 700, 300, 200, 0, 0, false, true, true, true}},
      {"minimized", [](auto &w) { w.minimized = true; }, before, before},
      {"on its way into maximized or full screen", [](auto &w) { w.changing_mode = true; }, before,
       before},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    write_record(before);
    start();
    c.enter(window());
    window().set_position({480, 360});
    window().set_position({500, 400});
    window().set_inner_size({1024, 768});
    // Compared before save() as well, because a save could cover up an event that was wrongly
    // recorded or missed.
    EXPECT_EQ(record(), c.after_events);
    shell::App handle = app();
    EXPECT_TRUE(plugin().save(handle, flags::all));
    EXPECT_EQ(record(), c.after_save);
    application_.reset();
  }
}

TEST_F(WindowStateTest, EventsOfTheRestoreThatComeAfterItAreNotTheUsers) {
  // A system that places a window only once it is shown tells of it after the restore has ended.
  write_record({1000, 700, 300, 200, 10, 20, false, true, true, false});
  start();
  // These repeat the restored place and size. Recorded as a move, the first would put (300, 200)
  // into prev_x and prev_y and lose (10, 20).
  window().set_position({300, 200});
  window().set_inner_size({1000, 700});
  EXPECT_EQ(record(), (WindowRecord{1000, 700, 300, 200, 10, 20, false, true, true, false}));
  // The user's own moves and resizes are followed after it.
  window().set_position({350, 250});
  window().set_inner_size({1100, 750});
  EXPECT_EQ(record(), (WindowRecord{1100, 750, 350, 250, 300, 200, false, true, true, false}));
}

TEST_F(WindowStateTest, AQuitBeforeTheSystemHasMadeTheRestoredModeKeepsIt) {
  // A window manager may map a window restored maximized or full screen a moment before it marks
  // it so.
  const WindowRecord records[] = {{1000, 700, 0, 0, 250, 200, true, true, true, false},
                                  {1000, 700, 250, 200, 0, 0, false, true, true, true}};
  for (const auto &saved : records) {
    SCOPED_TRACE(saved.maximized ? "maximized" : "full screen");
    write_record(saved);
    start();
    // The headless window takes on the restored mode at once, so the test undoes it and marks the
    // change as under way. save() then finds neither mode on the window and must keep the saved
    // flags, or the next start would open a normal window.
    window().set_maximized(false);
    window().set_fullscreen(false);
    window().changing_mode = true;
    shell::App handle = app();
    EXPECT_TRUE(plugin().save(handle, flags::all));
    EXPECT_EQ(record(), saved);
    application_.reset();
  }
}

TEST_F(WindowStateTest, RecordsPhysicalPixels) {
  start();
  // One window unit is now two physical pixels: (300, 100) is recorded as (600, 200) and 700x400
  // as 1400x800.
  window().scale = 2;
  window().set_position({300, 100});
  window().set_inner_size({700, 400});
  EXPECT_EQ(record(), (WindowRecord{1400, 800, 600, 200, 0, 0, false, true, true, false}));
  application_.reset();

  // And restores them in the window's own units.
  write_record({1400, 800, 600, 200, 0, 0, false, true, true, false});
  start();
  // The scale is set after start(), so the restore at creation ran without it; the explicit
  // restore() below is the one under test. It halves 1400x800 to 700x400.
  window().scale = 2;
  EXPECT_TRUE(plugin().restore(core(), flags::all));
  EXPECT_EQ(window().inner_size(), (Size{700, 400}));
  EXPECT_EQ(window().position(), (Position{300, 100}));
}

TEST_F(WindowStateTest, ClosingRecordsTheWindowAndExitWritesTheFile) {
  start();
  window().set_position({40, 60});
  window().set_inner_size({900, 650});
  // At this point the record holds (40, 60) with (0, 0) as the previous place. The file must end
  // up with (40, 60) in prev_x and prev_y too; otherwise the next start would place the window at
  // (0, 0).
  window().set_maximized(true);
  window().close(); // the last window: the application exits
  EXPECT_EQ(backend_->quit_code, 0);
  // Maximized: placed at (prev_x, prev_y) next time, so that un-maximizing returns here.
  EXPECT_EQ(shell::testing::read_file(state_file()),
            format_records({{"main", {900, 650, 40, 60, 40, 60, true, true, true, false}}}));
  EXPECT_EQ(shell::testing::read_file(state_file()).back(), '}');
}

TEST_F(WindowStateTest, AZeroSizeAtCloseKeepsTheEarlierSize) {
  start();
  window().set_inner_size({900, 650});
  // The size drops to nothing while minimized (not followed), and the window closes so.
  window().minimized = true;
  window().set_inner_size({0, 650});
  // Cleared before closing so that being minimized is not what protects the size: the close finds
  // 0x650, and one zero side must be enough to keep 900x650.
  window().minimized = false;
  window().close();
  auto written = parse_records(shell::testing::read_file(state_file()));
  ASSERT_TRUE(written);
  EXPECT_EQ((std::pair{written->at("main").width, written->at("main").height}),
            (std::pair{900u, 650u}));
}

TEST_F(WindowStateTest, AnUnwritableDirectoryIsReportedAndTheExitGoesOn) {
  fs::create_directories(home_ / "config");
  // A regular file at this path keeps the directory, and so the state file in it, from being
  // created.
  std::ofstream(config_dir()) << "a file where the directory should be";
  start();
  testing::internal::CaptureStderr();
  app().exit(0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(backend_->quit_code, 0);
  EXPECT_NE(err.find("unable to save the window state"), std::string::npos) << err;
}

TEST_F(WindowStateTest, AnExitThatKillsNothingLeavesTheFileOfTheLastExit) {
  write_record({1000, 700, 100, 50, 0, 0, false, true, true, false});
  const std::string before = shell::testing::read_file(state_file());
  start();
  // Changes the record in memory, so a write made on each event would leave a different text in
  // the file.
  window().set_position({300, 300});
  // No exit: the file is only ever written at exit.
  EXPECT_EQ(shell::testing::read_file(state_file()), before);
}

TEST_F(WindowStateTest, StaleTemporariesOfTheFileGoWhenItIsRead) {
  write_record({1000, 700, 100, 50, 0, 0, false, true, true, false});
  // An exit write cut short by a kill (a dot before the file's own name), and names that only
  // look alike.
  std::ofstream(config_dir() / "..window-state.json.tmp-Ab12Cd") << "{\"main\":{";
  // Each name misses the pattern in one way: five characters after the last dash instead of six, a
  // suffix after them, one leading dot instead of two, another file's name.
  const char *kept[] = {"..window-state.json.tmp-Ab12C", "..window-state.json.tmp-Ab12Cd.keep",
                        ".window-state.json.tmp-Ab12Cd", "..cookies.tmp-Ab12Cd"};
  for (const char *name : kept)
    std::ofstream(config_dir() / name) << "kept";
  start();
  EXPECT_FALSE(fs::exists(config_dir() / "..window-state.json.tmp-Ab12Cd"));
  for (const char *name : kept)
    EXPECT_TRUE(fs::exists(config_dir() / name)) << name;
  EXPECT_EQ(window().inner_size(), (Size{1000, 700}));
}

TEST_F(WindowStateTest, DeniedAndSkippedWindows) {
  write_record({1000, 700, 100, 50, 0, 0, false, true, true, false});
  Settings denied;
  // A denied window is neither restored nor followed: the record keeps x = 100 although the window
  // moved to 5.
  denied.denylist.insert("main");
  start(std::move(denied));
  EXPECT_EQ(window().inner_size(), (Size{800, 600}));
  window().set_position({5, 5});
  EXPECT_EQ(plugin().records().at("main").x, 100); // not followed
  application_.reset();

  Settings skipped;
  // Skips just the restore at creation; moves still go into the record, so x becomes 5.
  skipped.skip_initial_restore.insert("main");
  start(std::move(skipped));
  EXPECT_EQ(window().inner_size(), (Size{800, 600}));
  window().set_position({5, 5});
  EXPECT_EQ(plugin().records().at("main").x, 5); // followed
  application_.reset();

  Settings mapped;
  mapped.label_mapper = [](std::string_view label) { return "window-" + std::string(label); };
  write_state(
      format_records({{"window-main", {1000, 700, 100, 50, 0, 0, false, true, true, false}}}));
  start(std::move(mapped));
  EXPECT_EQ(window().inner_size(), (Size{1000, 700}));
}

TEST_F(WindowStateTest, PageOperationsFromTheEmbeddedOrigin) {
  write_record({1000, 700, 100, 50, 0, 0, false, true, true, false});
  Settings settings;
  // The window opens at 800x600 on (0, 0) with the record loaded but not applied, so what the
  // restore operation changes can be told apart.
  settings.skip_initial_restore.insert("main");
  start(std::move(settings));
  EXPECT_EQ(call("window-state:filename", json::object())["value"], ".window-state.json");

  // Restoring the size only: the place stays.
  auto restored = call("window-state:restore", {{"label", "main"}, {"flags", flags::size}});
  EXPECT_EQ(restored["ok"], true) << restored;
  EXPECT_EQ(window().inner_size(), (Size{1000, 700}));
  EXPECT_EQ(window().position(), (Position{0, 0}));

  window().set_position({70, 80});
  auto saved = call("window-state:save", {{"flags", flags::all}});
  EXPECT_EQ(saved["ok"], true) << saved;
  // The save operation writes the file at once, without an exit. The previous place is (100, 50),
  // taken from the loaded record, although the window itself came from (0, 0).
  EXPECT_EQ(shell::testing::read_file(state_file()),
            format_records({{"main", {1000, 700, 70, 80, 100, 50, false, true, true, false}}}));

  // No flags are given and the call still gets as far as looking up the window, so flags may be
  // left out.
  EXPECT_EQ(call("window-state:restore", {{"label", "nowhere"}})["error"],
            "window not found: nowhere");
  EXPECT_EQ(call("window-state:restore", {{"label", 3}})["ok"], false);
  EXPECT_EQ(call("window-state:save", {{"flags", -1}})["ok"], false);
  const std::string no_flags = "invalid args `flags`: expected an unsigned 32-bit integer";
  const std::vector<std::tuple<std::string, json, std::string>> refused = {
      {"window-state:save", {{"flags", 1.5}}, no_flags},
      {"window-state:save", {{"flags", 4294967296LL}}, no_flags},
      {"window-state:restore", {{"label", "main"}, {"flags", "all"}}, no_flags},
      // The label is read before the flags.
      {"window-state:restore", {{"flags", -1}}, "invalid args `label`: expected a string"},
  };
  for (const auto &[op, args, text] : refused)
    EXPECT_EQ(call(op, args)["error"], text) << op << " " << args;

  // The grants keep these to the embedded origin.
  for (const char *op : {"window-state:filename", "window-state:save", "window-state:restore"})
    EXPECT_EQ(call(op, json::object(), "http://localhost:4000/")["error"],
              std::string("Command ") + op + " not allowed by ACL");
}

} // namespace
} // namespace pelmora::window_state
