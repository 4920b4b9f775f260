// Failure reports, per-user paths, the embedded scheme.

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "shell/app.hpp"
#include "shell/failure.hpp"

namespace shell {
namespace {

TEST(FailureReport, NamesThreadPositionMessageAndError) {
  ::testing::internal::CaptureStderr();
  // Passing this location to fail() lets the expected line and column below be computed instead of
  // written out, so the test survives edits that shift lines.
  const auto here = std::source_location::current();
  EXPECT_THROW(
      fail("unable to create thread with 8MiB stack", "Resource temporarily unavailable", here),
      Failure);
  // The exception is caught inside the thread because one that left a std::thread body would
  // terminate the process. The join also guarantees that the second report is complete before the
  // captured text is read.
  std::thread([] {
    set_current_thread_name("definition-builder-thread");
    try {
      fail("a required value was missing");
    } catch (const Failure &) {
    }
  }).join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The inner find gives the first newline and the outer one the second, so this cuts out exactly
  // the first two lines: the whole report from the main thread. The position shows the file
  // without its extension.
  EXPECT_EQ(err.substr(0, err.find('\n', err.find('\n') + 1) + 1),
            "thread 'main' failed at shell/tests/startup_support_test:" +
                std::to_string(here.line()) + ":" + std::to_string(here.column()) +
                ":\nunable to create thread with 8MiB stack: Resource temporarily unavailable\n");
  // Thread names are cut to what the system keeps.
  EXPECT_NE(err.find("thread 'definition-buil' failed at shell/tests/startup_support_test:"),
            std::string::npos);
  // A failure without an error text ends right after its message, with no colon following.
  EXPECT_NE(err.find(":\na required value was missing\n"), std::string::npos);
}

TEST(FailureReport, ExitAfterFailureUses101) {
  // The call runs in a child process, so its exit does not end the test program.
  EXPECT_EXIT(exit_after_failure(), ::testing::ExitedWithCode(101), "");
}

// A null input means the variable is unset, which differs from an empty string. The want fields
// are read only when ok is true.
struct EnvCase {
  const char *home;
  const char *config;
  const char *data;
  const char *cache;
  bool ok;
  const char *want_config;
  const char *want_data;
  const char *want_cache;
};

void set_or_unset(const char *name, const char *value) {
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

TEST(Paths, FollowXdgWithHomeFallbacks) {
  // HOME is needed only for a directory whose own variable gives no absolute path. The fifth case
  // therefore succeeds without HOME, while the last fails as a whole because data has no source,
  // although config and cache do.
  const std::vector<EnvCase> cases = {
      {"/h", nullptr, nullptr, nullptr, true, "/h/.config/a.b.tool", "/h/.local/share/a.b.tool",
       "/h/.cache/a.b.tool"},
      {"/h", "/x/c", "/x/d", "/x/k", true, "/x/c/a.b.tool", "/x/d/a.b.tool", "/x/k/a.b.tool"},
      // Relative XDG values are not used.
      {"/h", "rel", "", nullptr, true, "/h/.config/a.b.tool", "/h/.local/share/a.b.tool",
       "/h/.cache/a.b.tool"},
      {nullptr, "/x/c", "/x/d", "/x/k", true, "/x/c/a.b.tool", "/x/d/a.b.tool", "/x/k/a.b.tool"},
      {nullptr, "/x/c", nullptr, "/x/k", false, "", "", ""},
  };
  for (const auto &c : cases) {
    // All four variables are written for each case, so no value carries over from the previous
    // case or from the environment.
    set_or_unset("HOME", c.home);
    set_or_unset("XDG_CONFIG_HOME", c.config);
    set_or_unset("XDG_DATA_HOME", c.data);
    set_or_unset("XDG_CACHE_HOME", c.cache);
    auto paths = resolve_paths("a.b.tool");
    // This has to be an ASSERT, since the lines below dereference the result.
    ASSERT_EQ(paths.ok(), c.ok);
    if (!c.ok)
      continue;
    EXPECT_EQ(paths->config, c.want_config);
    EXPECT_EQ(paths->data, c.want_data);
    EXPECT_EQ(paths->cache, c.want_cache);
  }
}

TEST(Paths, EmbeddedSchemeIsTheIdentifiersLastPart) {
  Definition def;
  def.identifier = "com.Example.Viewer";
  EXPECT_EQ(embedded_scheme(def), "viewer");
}

} // namespace
} // namespace shell
