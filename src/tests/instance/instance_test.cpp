// One running instance per user, over the real program on the virtual display this test runs on:
// a second start hands over to the first, a killed first leaves nothing behind, a hung first
// makes a later start give up with a clear report, and without a session bus the lock file
// still keeps a second writer out.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/testing/read_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char *identifier = "com.brimhold.pelmora";

// A child process with its own environment; its output goes to a file.
class Child {
public:
  Child(std::vector<std::string> argv, const std::vector<std::string> &env, const fs::path &out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char *> args;
    for (auto &a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    std::vector<char *> envp;
    for (auto &e : env_copy)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    output_ = out;
  }
  ~Child() { kill(); }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  pid_t pid() const { return pid_; }
  std::string output() const { return shell::testing::read_file(output_); }

  // The exit code once the child has ended within `timeout` (-signal when a signal ended it).
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    if (status_)
      return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return status_;
      }
      if (std::chrono::steady_clock::now() > deadline)
        return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
  }
  void signal(int sig) const {
    if (pid_ > 0 && !status_)
      ::kill(pid_, sig);
  }
  void kill() {
    if (pid_ <= 0 || status_)
      return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGKILL);
    wait(10s);
  }

private:
  pid_t pid_ = -1;
  fs::path output_;
  std::optional<int> status_;
};

// Runs a helper program to its end and gives its output, trimmed.
std::string run(std::vector<std::string> argv, const std::vector<std::string> &env,
                const fs::path &scratch) {
  Child child(std::move(argv), env, scratch);
  child.wait(30s);
  std::string out = child.output();
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

// A private session bus for one case.
class Bus {
public:
  explicit Bus(const fs::path &dir)
      : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                {"PATH=" + std::string(std::getenv("PATH"))}, dir / "bus.out") {
    for (int i = 0; i < 100 && address_.empty(); ++i) {
      std::this_thread::sleep_for(50ms);
      const std::string out = shell::testing::read_file(dir / "bus.out");
      if (auto end = out.find('\n'); end != std::string::npos)
        address_ = out.substr(0, end);
    }
  }
  const std::string &address() const { return address_; }

private:
  Child daemon_;
  std::string address_;
};

// The application's files as the user has them: every file below the three directories, with
// its size and time of change.
using Snapshot = std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>>;

class InstanceTest : public ::testing::Test {
protected:
  void SetUp() override { fresh_home(); }
  void TearDown() override { clean_up(); }

  // A new home with its own directories; what the last one held is ended and removed.
  void fresh_home() {
    clean_up();
    home_ = fs::temp_directory_path() /
            ("instance-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    for (const char *dir : {".config", ".local/share", ".cache", "run", "scratch"})
      fs::create_directories(home_ / dir);
    fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  void clean_up() {
    children_.clear();
    bus_.reset();
    std::error_code ignored;
    if (!home_.empty())
      fs::remove_all(home_, ignored);
  }

  void use_bus() { bus_ = std::make_unique<Bus>(home_ / "scratch"); }

  std::vector<std::string> environment() const {
    std::vector<std::string> env = {
        "HOME=" + home_.string(),
        "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
        "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
        "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
        "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
        "PATH=" + std::string(std::getenv("PATH")),
        "NO_AT_BRIDGE=1",
    };
    for (const char *name : {"DISPLAY", "XAUTHORITY"})
      if (const char *value = std::getenv(name))
        env.push_back(std::string(name) + "=" + value);
    if (bus_)
      env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_->address());
    return env;
  }

  Child &start() {
    const auto name = "app-" + std::to_string(children_.size()) + ".out";
    children_.push_back(std::make_unique<Child>(std::vector<std::string>{PELMORA_PROGRAM},
                                                environment(), home_ / "scratch" / name));
    return *children_.back();
  }

  // The X window of `child` once it is shown, or empty. A search can end early with an X error
  // when a window it is looking at goes away meanwhile (the application makes and drops windows
  // of its own while it starts): such a search is made again.
  std::string window_of(const Child &child) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
      const std::string found = run({"timeout", "5", "xdotool", "search", "--sync", "--onlyvisible",
                                     "--pid", std::to_string(child.pid())},
                                    environment(), home_ / "scratch" / "xdotool.out");
      const std::string first = found.substr(0, found.find('\n'));
      if (!first.empty() && first.find_first_not_of("0123456789") == std::string::npos)
        return first;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
  }
  std::string focused_window() {
    return run({"xdotool", "getwindowfocus"}, environment(), home_ / "scratch" / "xdotool.out");
  }
  void focus(const std::string &window) {
    run({"xdotool", "windowfocus", "--sync", window}, environment(),
        home_ / "scratch" / "xdotool.out");
  }

  Snapshot snapshot() const {
    Snapshot files;
    for (const char *dir : {".config", ".local/share", ".cache"}) {
      const fs::path base = home_ / dir / identifier;
      if (!fs::exists(base))
        continue;
      for (const auto &entry : fs::recursive_directory_iterator(base))
        if (entry.is_regular_file())
          files[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
    }
    return files;
  }

  fs::path lock_file() const { return home_ / ".local/share" / identifier / ".instance.lock"; }

  fs::path home_;
  std::unique_ptr<Bus> bus_;
  std::vector<std::unique_ptr<Child>> children_;
};

TEST_F(InstanceTest, ASecondStartHandsOverToTheRunningOne) {
  struct Case {
    const char *name;
    bool bus;
    std::string said; // what the second start writes
  };
  const Case cases[] = {
      {"on the session bus: the first window comes forward", true, ""},
      {"without a session bus: the lock file keeps the second out", false,
       "Pelmora is already running; without a session bus its window cannot be brought forward "
       "from here\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fresh_home();
    if (c.bus)
      use_bus();
    Child &first = start();
    const std::string window = window_of(first);
    ASSERT_FALSE(window.empty()) << first.output();
    const Snapshot before = snapshot();
    ASSERT_FALSE(before.empty());

    // Something else has the keyboard when the second start comes.
    focus(run({"xdotool", "search", "--maxdepth", "0", "--name", ""}, environment(),
              home_ / "scratch" / "root.out"));
    ASSERT_NE(focused_window(), window);

    Child &second = start();
    EXPECT_EQ(second.wait(20s), 0) << second.output();
    EXPECT_EQ(second.output(), c.said);
    EXPECT_EQ(snapshot(), before) << "the second start changed the first one's files";
    EXPECT_FALSE(first.wait(0ms)) << first.output();
    if (c.bus) {
      for (int i = 0; i < 50 && focused_window() != window; ++i)
        std::this_thread::sleep_for(100ms);
      EXPECT_EQ(focused_window(), window);
    }
  }
}

TEST_F(InstanceTest, AKilledInstanceDoesNotBlockTheNextStart) {
  for (bool bus : {true, false}) {
    SCOPED_TRACE(bus ? "on the session bus" : "without a session bus");
    fresh_home();
    if (bus)
      use_bus();
    Child &first = start();
    ASSERT_FALSE(window_of(first).empty()) << first.output();
    first.signal(SIGKILL);
    first.wait(10s);
    Child &next = start();
    EXPECT_FALSE(window_of(next).empty()) << next.output();
    EXPECT_FALSE(next.wait(0ms)) << next.output();
  }
}

TEST_F(InstanceTest, AHungInstanceMakesALaterStartGiveUpWithAReport) {
  use_bus();
  Child &first = start();
  ASSERT_FALSE(window_of(first).empty()) << first.output();
  first.signal(SIGSTOP);
  Child &second = start();
  const auto code = second.wait(30s);
  ASSERT_TRUE(code) << "the second start waits for ever";
  EXPECT_EQ(*code, 101);
  EXPECT_NE(second.output().find("another instance is already running but does not answer"),
            std::string::npos)
      << second.output();
  first.signal(SIGCONT);
}

TEST_F(InstanceTest, ALinkInTheLockFilesPlaceIsRefused) {
  fs::create_directories(lock_file().parent_path());
  const fs::path elsewhere = home_ / "scratch" / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  fs::create_symlink(elsewhere, lock_file());
  Child &start_ = start();
  EXPECT_EQ(start_.wait(20s), 101);
  EXPECT_NE(start_.output().find("refusing the lock file " + lock_file().string() +
                                 ": it is a symbolic link"),
            std::string::npos)
      << start_.output();
  EXPECT_EQ(shell::testing::read_file(elsewhere), "keep");
}

} // namespace
