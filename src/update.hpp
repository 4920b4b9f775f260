#pragma once
// The start-up update: at every launch, look once for a newer release and, when there is one,
// download, verify and install it and restart into it, telling only standard output.

#include <functional>
#include <stdexcept>
#include <string_view>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace pelmora_lib {

// Where the start-up update writes its lines and how it restarts.
struct UpdateSteps {
  std::function<void(std::string_view line)> write_line; // one whole line, line feed included
  std::function<shell::Result<void>()> restart;
};

// Standard output, one write a line; the shell's restart.
UpdateSteps standard_update_steps(const shell::App &app);

// The restart into the installed update could not be done.
class RestartFailed : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Returns when no newer release is offered; after an install it restarts and does not come back
// unless the restart fails (RestartFailed). Updater failures throw updater::Error. Without the
// updater plugin the lookup of its state fails (reported, shell::Failure).
void update(const shell::App &app, const UpdateSteps &steps);

// The task body: runs `update` and turns an error into the failure report that ends the task.
void run_update_task(const shell::App &app, const UpdateSteps &steps);

// Starts the task on the worker pool; nothing waits for it.
void start_update_task(const shell::App &app);

} // namespace pelmora_lib
