#pragma once
// Failure reports and the ways a failure ends a thread or the process.
//
// A fatal failure is reported where it happens (thread name, source position, message) and then
// unwinds as shell::Failure. Whoever catches it decides how it ends:
//   before the event loop runs        -> exit code 101            (exit_after_failure)
//   while the launch event is handled -> a second report, abort() (abort_after_failure)
//   inside a detached task            -> that task ends, nothing more
//
// Report layout:
//   thread '<name>' failed at <file without extension>:<line>:<column>:
//   <message>[: <error>]

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace shell {

// Thrown after the report has been written; carries nothing the catcher needs to print again.
class Failure : public std::exception {
public:
  const char *what() const noexcept override { return "failure already reported"; }
};

// "main" on the process's main thread, else the thread's name, else "<unnamed>".
std::string current_thread_name();
// Names the calling thread (the system keeps at most 15 bytes).
void set_current_thread_name(std::string_view name);

// "src/lib.cpp" -> "src/lib"; directories given by the build as prefixes are kept as they are.
std::string source_position(const std::source_location &loc);

void report_failure(std::string_view message, std::optional<std::string_view> error,
                    const std::source_location &loc);

// Writes the report and throws shell::Failure.
[[noreturn]] void fail(std::string_view message,
                       std::source_location loc = std::source_location::current());
[[noreturn]] void fail(std::string_view message, std::string_view error,
                       std::source_location loc = std::source_location::current());

// A pointer that must not be null; a null one fails with "a required value was missing".
template <class T>
T &expect_present(T *value, std::source_location loc = std::source_location::current()) {
  if (value == nullptr)
    fail("a required value was missing", loc);
  return *value;
}

// Start-up failure: the report (already written) is followed by exit code 101.
[[noreturn]] void exit_after_failure();
// A failure reached code that cannot pass failures on: a second report saying so, a line that
// the process aborts, then abort().
[[noreturn]] void abort_after_failure(std::source_location loc = std::source_location::current());

} // namespace shell
