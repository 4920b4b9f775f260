/*
 * Looks for a newer release on a pool task, installs it and restarts, printing progress on the
 * way. `start_update_task` spawns `run_update_task`, which guards `update`. Output and restart go
 * through `UpdateSteps`, so a caller can swap them. Updater and restart errors travel up as
 * exceptions, and the guard turns them into failure reports.
 */
#include "update.hpp"

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "shell/failure.hpp"
#include "updater/download.hpp"
#include "updater/error.hpp"
#include "updater/plugin.hpp"

namespace pelmora_lib {
namespace {

void write_stdout(std::string_view line) {
  // A write may take only part of the line, so the loop sends the rest; any error but an
  // interruption drops what is left silently.
  while (!line.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

} // namespace

UpdateSteps standard_update_steps(const shell::App &app) {
  return UpdateSteps{write_stdout, [app] { return app.restart(); }};
}

void update(const shell::App &app, const UpdateSteps &steps) {
  auto plugin = app.plugin<pelmora::updater::UpdaterPlugin>("updater");
  if (!plugin)
    shell::fail("state not managed for the updater: the updater plugin is not registered");
  const auto updater = plugin->configured();
  auto record = pelmora::updater::check(updater);
  if (!record)
    return;

  // The callback gets the length of one piece, so the total is kept here: pieces of 1000 and 500
  // print 1000, then 1500.
  std::uint64_t received = 0;
  pelmora::updater::download_and_install(
      updater, *record, plugin->install_options(),
      [&](std::uint64_t length, std::optional<std::uint64_t> expected) {
        received += length;
        steps.write_line("downloaded " + std::to_string(received) + " from " +
                         (expected ? "Some(" + std::to_string(*expected) + ")" : "None") + "\n");
      },
      [&] { steps.write_line("download finished\n"); });
  steps.write_line("update installed\n");
  if (auto restarted = steps.restart(); !restarted)
    throw RestartFailed(restarted.error().message);
}

void run_update_task(const shell::App &app, const UpdateSteps &steps) {
  // The order of the handlers matters: both error classes derive from `std::exception`, so its
  // handler must come last.
  try {
    update(app, steps);
  } catch (const pelmora::updater::Error &e) {
    shell::fail("the start-up update ended with an error", e.debug());
  } catch (const RestartFailed &e) {
    shell::fail("the restart into the installed update failed", e.what());
  } catch (const shell::Failure &) {
    throw; // reported where it happened
  } catch (const std::exception &e) {
    shell::fail("the start-up update ended with an error", e.what());
  }
}

void start_update_task(const shell::App &app) {
  // The app is captured by value because the task can outlive the caller's reference.
  app.spawn([app] { run_update_task(app, standard_update_steps(app)); });
}

} // namespace pelmora_lib
