/*
 * Reports failures on stderr with the thread and source position, then lets the caller throw, exit
 * or abort. Both fail() overloads report before they throw Failure, so code that catches one need
 * not report it again.
 */
#include "shell/failure.hpp"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace shell {

std::string current_thread_name() {
  // On Linux the main thread's id equals the process id; its own name would be that of the
  // program.
  if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid())
    return "main";
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0')
    return "<unnamed>";
  return name;
}

void set_current_thread_name(std::string_view name) {
  // Linux allows 15 bytes and a terminating null; a longer name would be refused, not shortened.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string source_position(const std::source_location &loc) {
  std::string_view file = loc.file_name();
  const auto slash = file.rfind('/');
  const auto dot = file.rfind('.');
  // Only a dot after the last slash starts an extension: "core/clock.cpp" gives "core/clock",
  // while "a.b/clock" stays whole.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
    file = file.substr(0, dot);
  return std::string(file) + ":" + std::to_string(loc.line()) + ":" + std::to_string(loc.column());
}

void report_failure(std::string_view message, std::optional<std::string_view> error,
                    const std::source_location &loc) {
  std::string text = "thread '" + current_thread_name() + "' failed at " + source_position(loc) +
                     ":\n" + std::string(message);
  if (error)
    text += ": " + std::string(*error);
  text += "\n";
  // One write, so that reports of two threads never interleave within a line.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void fail(std::string_view message, std::source_location loc) {
  report_failure(message, std::nullopt, loc);
  throw Failure();
}

void fail(std::string_view message, std::string_view error, std::source_location loc) {
  report_failure(message, error, loc);
  throw Failure();
}

void exit_after_failure() {
  // Null flushes every open output stream.
  std::fflush(nullptr);
  std::exit(101);
}

void abort_after_failure(std::source_location loc) {
  report_failure("a failure reached a function that cannot pass failures on", std::nullopt, loc);
  std::fputs("the process aborts\n", stderr);
  // abort() need not flush buffered output, so it is done before.
  std::fflush(nullptr);
  std::abort();
}

} // namespace shell
