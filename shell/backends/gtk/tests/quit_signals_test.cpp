// What the quit signals do to the program, seen through every change of a signal's action.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "quit_signals.hpp"

namespace {

// Each action set for a quit signal while `recording` is on, as "SIGHUP=default" and the like.
std::atomic<bool> recording{false};
std::vector<std::string> actions_set;

std::string name_of(int signal) {
  switch (signal) {
  case SIGTERM:
    return "SIGTERM";
  case SIGHUP:
    return "SIGHUP";
  case SIGINT:
    return "SIGINT";
  default:
    return std::to_string(signal);
  }
}

} // namespace

// Every sigaction call of the process, GLib's among them, comes through here.
extern "C" int sigaction(int signal, const struct sigaction *action,
                         struct sigaction *old) noexcept {
  using Real = int (*)(int, const struct sigaction *, struct sigaction *);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "sigaction"));
  if (action != nullptr && recording.load()) {
    const char *what = action->sa_handler == SIG_DFL   ? "default"
                       : action->sa_handler == SIG_IGN ? "ignore"
                                                       : "caught";
    actions_set.push_back(name_of(signal) + "=" + what);
  }
  return real(signal, action, old);
}

namespace shell::gtk {
namespace {

bool is_default(int signal) {
  struct sigaction current {};
  ::sigaction(signal, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

void iterate_a_while() {
  for (int i = 0; i < 50; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

struct Outcome {
  std::string report; // what the child wrote, line by line
  int status = 0;
};

// Runs `body` in a child process, which has signal actions of its own, and collects what it
// writes to the given stream before it ends.
template <typename Body> Outcome in_child(Body body) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0)
    ADD_FAILURE() << "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    FILE *out = ::fdopen(pipe_ends[1], "w");
    body(out);
    std::fflush(out);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  Outcome outcome;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0)
    outcome.report.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_ends[0]);
  ::waitpid(child, &outcome.status, 0);
  return outcome;
}

// A quit begun by each of the signals: quit is called once; while the watch is taken down the
// others never get their default action, not even for a moment, and stay harmless after it; a
// repeat of the first ends the program at once.
TEST(QuitOnSignals, AQuitBySignalIgnoresTheOthersWithoutAGapAndARepeatEndsIt) {
  for (const int first : quit_signals) {
    const Outcome outcome = in_child([first](FILE *out) {
      GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
      int quits = 0;
      {
        QuitOnSignals watch([&] {
          ++quits;
          g_main_loop_quit(loop);
        });
        g_idle_add(
            +[](gpointer signal) -> gboolean {
              ::raise(GPOINTER_TO_INT(signal));
              return G_SOURCE_REMOVE;
            },
            GINT_TO_POINTER(first));
        g_main_loop_run(loop);
        iterate_a_while(); // a signal caught in the meantime changes nothing
        recording = true;
      }
      recording = false;
      std::fprintf(out, "quits=%d\n", quits);
      for (const auto &set : actions_set)
        std::fprintf(out, "set %s\n", set.c_str());
      for (const int other : quit_signals) {
        if (other == first)
          continue;
        ::raise(other);
        iterate_a_while();
        std::fprintf(out, "%s survived\n", name_of(other).c_str());
      }
      std::fprintf(out, "%s default=%d\n", name_of(first).c_str(), is_default(first));
      std::fflush(out);
      ::raise(first);
      std::fprintf(out, "%s repeated and the program went on\n", name_of(first).c_str());
    });
    const std::string name = name_of(first);
    ASSERT_TRUE(WIFSIGNALED(outcome.status)) << name << "\n" << outcome.report;
    EXPECT_EQ(WTERMSIG(outcome.status), first) << name << "\n" << outcome.report;
    std::string expected = "quits=1\n";
    for (const int other : quit_signals)
      if (other != first)
        expected += name_of(other) + " survived\n";
    expected += name + " default=1\n";
    EXPECT_EQ(outcome.report, expected) << name;
  }
}

// A quit of the program's own, with no signal: the signals are given back their default action.
TEST(QuitOnSignals, AQuitWithoutASignalGivesTheSignalsBack) {
  const Outcome outcome = in_child([](FILE *out) {
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    {
      QuitOnSignals watch([] { std::abort(); });
      g_idle_add(
          +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop *>(loop));
            return G_SOURCE_REMOVE;
          },
          loop);
      g_main_loop_run(loop);
    }
    for (const int signal : quit_signals)
      std::fprintf(out, "%s default=%d\n", name_of(signal).c_str(), is_default(signal));
  });
  ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.report;
  EXPECT_EQ(outcome.report, "SIGTERM default=1\nSIGHUP default=1\nSIGINT default=1\n");
}

} // namespace
} // namespace shell::gtk
