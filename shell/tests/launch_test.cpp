// Build and launch order, plugin hooks, run-time registration, exit.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/fsuid.h>
#include <vector>

#include <gtest/gtest.h>

#include "app_state.hpp"
#include "headless_app.hpp"
#include "shell/app.hpp"
#include "shell/failure.hpp"
#include "shell/plugin.hpp"

namespace shell {
namespace {

using testing::start;
using testing::test_definition;

// Shared by reference among the recorders of one test, so the order of its lines is the order of
// the hook calls across plugins. Declare it before the application: the recorders keep the
// reference and write to it while the application exits.
struct Journal {
  std::vector<std::string> lines;
};

class Recorder : public Plugin {
public:
  Recorder(std::string name, Journal &journal, std::optional<std::string> init_error = {})
      : Plugin(std::move(name)), journal_(journal), init_error_(std::move(init_error)) {}

  // The line goes in before the error is looked at, so a failing init leaves its trace too. The
  // settings read null when the definition has none under this name, and the window count tells
  // whether init ran before or after windows were made.
  Result<void> init(App &app, const nlohmann::json &settings) override {
    journal_.lines.push_back("init " + name() + " " + settings.dump() +
                             " windows=" + std::to_string(app.windows().size()));
    if (init_error_)
      return Error{*init_error_};
    return {};
  }
  void window_ready(Window &window) override {
    journal_.lines.push_back("ready " + name() + " " + window.label());
  }
  void on_exit(App &) override { journal_.lines.push_back("exit " + name()); }

private:
  Journal &journal_;
  std::optional<std::string> init_error_;
};

// The second "a" takes the place of the first and goes to the end, so the names come out as b, c,
// a and a single init line for "a" follows.
TEST(Launch, HooksRunInListOrderAndReRegistrationMovesToTheEnd) {
  Journal journal;
  auto def = test_definition();
  def.plugins["b"] = {{"flag", 1}};
  WindowConfig later = def.windows[0];
  later.label = "later";
  later.create = false; // not created at launch
  def.windows.push_back(later);
  int setups = 0;

  // Unless its third argument is false, start launches the application as well as building it, so
  // the hooks have already run when it returns.
  auto app = start(std::move(def), [&](Builder &b) {
    b.plugin(std::make_unique<Recorder>("a", journal))
        .plugin(std::make_unique<Recorder>("b", journal))
        .plugin(std::make_unique<Recorder>("c", journal))
        .plugin(std::make_unique<Recorder>("a", journal))
        .setup([&](App &a) -> Result<void> {
          ++setups;
          journal.lines.push_back("setup windows=" + std::to_string(a.windows().size()));
          return {};
        });
    EXPECT_EQ(b.plugin_names(), (std::vector<std::string>{"b", "c", "a"}));
  });
  app.application->launch(); // a second launch event changes nothing

  // The inits come before a window exists, the ready hooks once main is there, and setup last,
  // when it sees one window. The window with create off adds neither a ready line nor to the
  // count.
  EXPECT_EQ(journal.lines, (std::vector<std::string>{
                               "init b {\"flag\":1} windows=0",
                               "init c null windows=0",
                               "init a null windows=0",
                               "ready b main",
                               "ready c main",
                               "ready a main",
                               "setup windows=1",
                           }));
  EXPECT_EQ(setups, 1);
  EXPECT_EQ(app.backend->window("later"), nullptr);

  journal.lines.clear();
  app.app().exit(3);
  app.app().exit(4); // exit hooks run once
  EXPECT_EQ(journal.lines, (std::vector<std::string>{"exit b", "exit c", "exit a"}));
  // The first code stays: exit(4) changes neither the code nor the journal.
  EXPECT_EQ(app.backend->quit_code, 3);
}

TEST(Launch, FirstFailingInitStopsTheBuild) {
  Journal journal;
  testing::fresh_home();
  Builder builder(std::make_unique<headless::HeadlessBackend>());
  builder.plugin(std::make_unique<Recorder>("one", journal))
      .plugin(std::make_unique<Recorder>("two", journal, "no cookie jar"))
      .plugin(std::make_unique<Recorder>("three", journal));
  auto built = builder.build(test_definition());
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().message.find("no cookie jar"), std::string::npos);
  // One line from "one" and one from "two", which writes before it fails; "three" is not reached.
  EXPECT_EQ(journal.lines.size(), 2u);
  // With position 0, rfind can match only at the start, so this checks the prefix and leaves the
  // settings and window count open.
  EXPECT_EQ(journal.lines.back().rfind("init two", 0), 0u);
}

TEST(Launch, BackendFailureStopsTheBuild) {
  testing::fresh_home();
  auto backend = std::make_unique<headless::HeadlessBackend>();
  // Set before the move, because the builder owns the backend from then on.
  backend->fail_init = "no display";
  Builder builder(std::move(backend));
  auto built = builder.build(test_definition());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "no display");
}

TEST(Launch, MainWindowStartsOnTheEmbeddedOrigin) {
  auto app = start(test_definition(), [](Builder &) {});
  auto &page = app.page();
  ASSERT_EQ(page.loads.size(), 1u);
  EXPECT_EQ(page.loads[0], "sample://localhost/index.html");
  EXPECT_EQ(app.backend->embedded_scheme, "sample");
  // The default application menu exists before setup and has a Help submenu to edit.
  ASSERT_NE(app.backend->app_menu.submenu("Help"), nullptr);
  EXPECT_EQ(app.backend->app_menu.items.front().text, "Sample");
}

using LaunchDeathTest = ::testing::Test;

TEST_F(LaunchDeathTest, SetupErrorAbortsWithTheShellsMessage) {
  // In this style the child process starts the test binary anew and runs this test up to the
  // EXPECT_EXIT, rather than going on from a bare fork, which would carry over the state of other
  // threads but not the threads themselves.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected text is a regular expression sought in the child's standard error. It wants two
  // reports in order: the setup error, then the failure that could not be passed on. The source
  // positions are left open as digits, and [^\n]* stays within one line.
  EXPECT_EXIT(
      {
        auto app = start(
            test_definition(),
            [](Builder &b) { b.setup([](App &) -> Result<void> { return Error{"no menu"}; }); },
            false);
        app.application->launch();
      },
      ::testing::KilledBySignal(SIGABRT),
      "thread 'main' failed at shell/core/builder:[0-9]+:[0-9]+:\n"
      "Failed to setup app: error encountered during setup hook: no menu\n"
      "thread 'main' failed at [^\n]*\n"
      "a failure reached a function that cannot pass failures on\n"
      "the process aborts");
}

TEST_F(LaunchDeathTest, FailureInAWindowReadyHookAborts) {
  class Failing : public Plugin {
  public:
    Failing() : Plugin("failing") {}
    // The hook returns void, so it has no Result to carry an error. The two arguments come out
    // joined by a colon, as the expected text shows.
    void window_ready(Window &) override { fail("no window object", "not a macOS window"); }
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto app = start(
            test_definition(), [](Builder &b) { b.plugin(std::make_unique<Failing>()); }, false);
        app.application->launch();
      },
      ::testing::KilledBySignal(SIGABRT),
      "no window object: not a macOS window\n.*cannot pass failures on\nthe process aborts");
}

TEST_F(LaunchDeathTest, FailureInAMenuEventHandlerAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The id in the message shows that the handler itself was reached with the clicked item, not
  // that the process died of something else.
  EXPECT_EXIT(
      {
        auto app = start(test_definition(), [](Builder &) {});
        app.app().on_menu_event([](App &, const MenuEvent &e) { fail("no handler for " + e.id); });
        app.backend->click_menu("give_feedback");
      },
      ::testing::KilledBySignal(SIGABRT),
      "no handler for give_feedback\n.*cannot pass failures on\nthe process aborts");
}

TEST_F(LaunchDeathTest, FailureInAMenuEventHandlerAbortsForAPoppedUpMenuToo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Here the choice arrives through the page that shows the popup, not through the application
  // menu, yet it must reach the same handler and end the same way.
  EXPECT_EXIT(
      {
        auto app = start(test_definition(), [](Builder &) {});
        app.app().on_menu_event([](App &, const MenuEvent &e) { fail("no handler for " + e.id); });
        Menu menu;
        menu.items = {MenuItem::item("delete-playlist-PL1", "Delete")};
        app.app().webview("main")->popup_menu(menu);
        app.page().choose("delete-playlist-PL1");
      },
      ::testing::KilledBySignal(SIGABRT),
      "no handler for delete-playlist-PL1\n.*cannot pass failures on\nthe process aborts");
}

// Tells on standard error that its exit hook ran.
class Flusher : public Plugin {
public:
  Flusher() : Plugin("flusher") {}
  // Standard error, not a Journal: the hook runs in the death test's child, whose memory the
  // parent cannot see.
  void on_exit(App &) override { std::fputs("exit hook\n", stderr); }
};

TEST_F(LaunchDeathTest, RestartRunsExitHooksThenStartsTheProgramAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit codes tell the outcomes apart: 33 for the program started again, 1 for a restart that
  // returned, 2 for ten seconds of pumping without one. The environment variable survives the exec
  // and is checked first; without it each new program would restart once more.
  EXPECT_EXIT(
      {
        // The restarted program reruns this very test with the same arguments.
        if (std::getenv("SHELL_TEST_RESTARTED")) {
          std::fputs("started again\n", stderr);
          std::_Exit(33);
        }
        ::setenv("SHELL_TEST_RESTARTED", "1", 1);
        auto app =
            start(test_definition(), [](Builder &b) { b.plugin(std::make_unique<Flusher>()); });
        // Asked from a worker, as an update task does; the main thread carries it out.
        app.app().spawn([a = app.app()] {
          // Returns only when the restart was refused, so the error is read without a check.
          auto restarted = a.restart();
          std::fprintf(stderr, "restart failed: %s\n", restarted.error().message.c_str());
          std::_Exit(1);
        });
        app.backend->pump_until([] { return false; }, std::chrono::seconds(10));
        std::_Exit(2);
      },
      ::testing::ExitedWithCode(33), "exit hook\nstarted again\n");
}

// The start of the running test program: an ELF header of this machine.
std::string own_elf_header() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  // 64 bytes is the size of a 64-bit ELF file header.
  std::string header(64, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  return header;
}

// The temporary stream is closed at the end of its statement, so the bytes are written out and no
// writer holds the file when it is started. The mode is set explicitly, so the umask has no say in
// it.
void write_program(const std::filesystem::path &path, const std::string &bytes, unsigned mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  std::filesystem::permissions(path, std::filesystem::perms(mode));
}

// A program that cannot be started is found before the exit hooks run, so the application goes
// on whole, its loopback server and store hooks untouched.
TEST(Launch, RestartIntoAProgramThatCannotStartIsRefusedBeforeTheExitHooks) {
  testing::TempDir dir;
  std::string other_machine = own_elf_header();
  // The XOR flips seven bits, so the result differs from this machine's value whatever that is:
  // x86-64's 0x3e becomes 0x41.
  other_machine[18] = static_cast<char>(other_machine[18] ^ 0x7f); // e_machine
  std::string other_class = own_elf_header();
  // Class 1 is 32-bit and 2 is 64-bit, so this swaps one for the other.
  other_class[4] = other_class[4] == 2 ? 1 : 2; // EI_CLASS
  struct Case {
    const char *name;
    std::function<void(const std::filesystem::path &)> make;
    const char *error;
  };
  const Case cases[] = {
      {"a text file", [](const auto &p) { write_program(p, "program 0.7.0\n", 0755); },
       "Exec format error"},
      {"an empty file", [](const auto &p) { write_program(p, "", 0755); }, "Exec format error"},
      {"an ELF file of another machine",
       [&](const auto &p) { write_program(p, other_machine, 0755); }, "Exec format error"},
      {"an ELF file of another class", [&](const auto &p) { write_program(p, other_class, 0755); },
       "Exec format error"},
      {"not executable", [](const auto &p) { write_program(p, own_elf_header(), 0644); },
       "Permission denied"},
      {"a folder", [](const auto &p) { std::filesystem::create_directory(p); },
       "Permission denied"},
      {"missing", [](const auto &) {}, "No such file or directory"},
  };
  // Each case needs an application of its own, since the last step exits it. The case name doubles
  // as the file name, which keeps the programs apart in the shared folder.
  for (const auto &c : cases) {
    Journal journal;
    auto app = start(test_definition(),
                     [&](Builder &b) { b.plugin(std::make_unique<Recorder>("r", journal)); });
    const auto program = dir.path() / c.name;
    c.make(program);
    // restart starts the program named here, so the test can point it at a file of its own.
    app.app().state()->executable = program.string();
    auto restarted = app.app().restart();
    ASSERT_FALSE(restarted) << c.name;
    EXPECT_EQ(restarted.error().message, "cannot restart " + program.string() + ": " + c.error);
    // The launch has already written init and ready lines, so back() has something to read.
    EXPECT_NE(journal.lines.back(), "exit r") << c.name;
    app.app().exit(0);
    EXPECT_EQ(journal.lines.back(), "exit r") << c.name; // the hooks are still there to run
  }
}

// A program that others may start but not read (mode 0711, owned by root as a system bundle's
// files are): an ordinary user starts it, so a restart into it must not be refused.
TEST_F(LaunchDeathTest, RestartIntoAProgramTheUserMayRunButNotRead) {
  // Root is needed to own the file and to take on the other user's identity, both here and through
  // setpriv.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDir dir;
  // The other user must be able to pass through the folder to reach the program.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  const auto program = dir.path() / "pelmora";
  std::filesystem::copy_file("/bin/true", program);
  // Others get the execute bit alone, so a check that opens the file for reading would fail.
  std::filesystem::permissions(program, std::filesystem::perms(0711));
  // An ordinary user starts it.
  EXPECT_EQ(std::system(
                ("setpriv --reuid=65534 --regid=65534 --clear-groups " + program.string()).c_str()),
            0);
  // Status 0 comes from the copied program itself, once it has replaced the process; a refusal
  // gives 1. Moving the file-system user id away from 0 also drops root's right to bypass file
  // permissions, and on Linux it holds for the calling thread, so restart is called on that same
  // thread.
  EXPECT_EXIT(
      {
        auto app = start(test_definition(), [](Builder &) {});
        app.app().state()->executable = program.string();
        // The files are looked at as that user would.
        ::setfsgid(65534);
        ::setfsuid(65534);
        auto restarted = app.app().restart();
        std::fprintf(stderr, "restart refused: %s\n", restarted.error().message.c_str());
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

// An exec that fails all the same, after the exit hooks, ends the process with a failure status:
// half shut, it cannot run on.
TEST_F(LaunchDeathTest, RestartWhoseExecFailsAfterTheExitHooksEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDir dir;
  // The header of this machine's programs and nothing after it: it passes what can be looked at
  // beforehand, and the kernel refuses it.
  const auto program = dir.path() / "pelmora";
  write_program(program, own_elf_header(), 0755);
  // Status 101 belongs to the exec that failed after the hooks; 1 would mean restart returned to
  // the worker, 2 that nothing happened in time. The pattern leaves the folder open, since the
  // child makes its own temporary one, and stops before the system's error text.
  EXPECT_EXIT(
      {
        auto app =
            start(test_definition(), [](Builder &b) { b.plugin(std::make_unique<Flusher>()); });
        app.app().state()->executable = program.string();
        app.app().spawn([a = app.app()] {
          auto restarted = a.restart();
          std::fprintf(stderr, "restart returned: %s\n", restarted.error().message.c_str());
          std::_Exit(1);
        });
        app.backend->pump_until([] { return false; }, std::chrono::seconds(10));
        std::_Exit(2);
      },
      ::testing::ExitedWithCode(101),
      "exit hook\nthread 'main' failed at shell/core/app:[0-9]+:[0-9]+:\nthe restart failed "
      "after the exit hooks had run: cannot restart .*/pelmora: ");
}

TEST(Launch, RunTimeRegistrationInitsUnderTheDefinitionsSettings) {
  Journal journal;
  auto def = test_definition();
  // The inner braces around the single address make an array, as the journal line at the end
  // shows.
  def.plugins["late"] = {{"endpoints", {"https://example.org/latest.json"}}};
  auto app = start(std::move(def), [](Builder &) {});

  auto refused = app.app().register_plugin(std::make_unique<Recorder>("late", journal, "bad"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "bad");
  // A plugin whose init failed is not kept, which leaves the name free for the next registration.
  EXPECT_EQ(app.app().find_plugin("late"), nullptr);

  ASSERT_TRUE(app.app().register_plugin(std::make_unique<Recorder>("late", journal)));
  EXPECT_NE(app.app().plugin<Recorder>("late"), nullptr);
  // The refused recorder wrote an init line too, so only the last one counts. It shows one window
  // because registration came after launch.
  EXPECT_EQ(journal.lines.back(),
            "init late {\"endpoints\":[\"https://example.org/latest.json\"]} windows=1");
}

TEST(Launch, ClosingTheLastWindowQuitsWithZero) {
  Journal journal;
  auto app = start(test_definition(),
                   [&](Builder &b) { b.plugin(std::make_unique<Recorder>("r", journal)); });
  std::vector<WindowEvent::Kind> seen;
  app.app().window("main")->on_event(
      [&](Window &, const WindowEvent &e) { seen.push_back(e.kind); });
  app.backend->window("main")->close();
  // The close is carried through by the event loop, so the quit code, the exit hook and the
  // window's removal are checked after pumping.
  app.backend->pump();
  EXPECT_EQ(app.backend->quit_code, 0);
  EXPECT_EQ(journal.lines.back(), "exit r");
  EXPECT_EQ(app.app().window("main"), nullptr);
  // The request comes first, while the window still exists, and its destruction second.
  EXPECT_EQ(seen, (std::vector{WindowEvent::Kind::close_requested, WindowEvent::Kind::destroyed}));
}

TEST(Launch, RunReturnsTheCodeGivenToExit) {
  Journal journal;
  // The third argument holds back the launch, so setup first runs inside run(). The worker takes a
  // copy of the App, which refers to the same application: its exit(7) ends the loop on the main
  // thread.
  auto app = start(
      test_definition(),
      [&](Builder &b) {
        b.plugin(std::make_unique<Recorder>("r", journal)).setup([](App &a) -> Result<void> {
          a.spawn([a] { a.exit(7); }); // from a worker thread
          return {};
        });
      },
      false);
  EXPECT_EQ(app.application->run(), 7);
  EXPECT_EQ(journal.lines.back(), "exit r");
}

} // namespace
} // namespace shell
