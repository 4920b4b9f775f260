// The real program, started as a child process, on start-up failures that need no display.

#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Outcome {
  int exit_code = -1;
  std::string err;
};

Outcome run_program(std::vector<std::string> env) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char *> envp;
  for (auto &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = PELMORA_PROGRAM;
  char *argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  Outcome out;
  if (rc != 0) {
    ::close(pipe_fds[0]);
    ADD_FAILURE() << "cannot start " << program;
    return out;
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
    out.err.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    out.exit_code = WEXITSTATUS(status);
  return out;
}

TEST(Program, StartUpFailuresEndWith101AndOneReport) {
  const std::string home = ::testing::TempDir();
  struct Case {
    std::vector<std::string> env;
    std::string message; // a pattern
  };
  const std::vector<Case> cases = {
      {{}, "no home directory: neither HOME nor the XDG base directories are set"},
      // The backend's own words for a missing display.
      {{"HOME=" + home}, "[^\n]+"},
  };
  for (const auto &c : cases) {
    const Outcome out = run_program(c.env);
    EXPECT_EQ(out.exit_code, 101) << out.err;
    EXPECT_TRUE(::testing::internal::RE::FullMatch(
        out.err, "thread 'main' failed at src/lib:[0-9]+:[0-9]+:\n"
                 "error while running the shell application: " +
                     c.message + "\n"))
        << out.err;
  }
}

} // namespace
