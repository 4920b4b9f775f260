#pragma once
// Program start-up: loopback port, plugin list, definition thread, setup step.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "localhost/listener.hpp"
#include "shell/backend.hpp"
#include "shell/builder.hpp"
#include "shell/definition.hpp"
#include "shell/result.hpp"

namespace pelmora_lib {

inline constexpr std::uint16_t fallback_port = 2572;

// A port free on both loopback addresses, held there (listening on 127.0.0.1) and kept, so that
// the loopback server serves on exactly the port that the setup step navigates to and no other
// program can answer for it.
struct PortProbe {
  std::optional<pelmora::localhost::LoopbackPort> held; // none when no port could be held
  std::uint16_t port = fallback_port;                   // its port, or the fallback
};

// Failures give the fallback quietly; a held socket whose address cannot be read is a start-up
// failure (shell::Failure, reported here).
PortProbe probe_port();

// Appends the ten plugins in their fixed order. The loopback server takes the probed socket, or
// binds the fallback port itself when there is none.
void register_plugins(shell::Builder &builder, PortProbe probe);

// The setup step: moves the main web view to "http://localhost:<port>", registers the updater
// plugin, starts the start-up update task and replaces the Help menu.
shell::SetupStep make_setup(std::uint16_t port);

// Runs `build` on a thread of its own with an 8 MiB stack and returns its result. A failure of
// `build` (already reported by that thread) is followed by one fixed line and exit code 101 at
// once; a thread that cannot be made is a start-up failure (shell::Failure).
shell::Definition build_definition_on_thread(std::function<shell::Definition()> build);

// The process entry's frame around `program`: broken pipes become write errors instead of ending
// the process, and a start-up failure (already reported) becomes exit code 101.
int enter(const std::function<void()> &program);

// The whole start-up on the main thread; returns only by shell::Failure (start-up failures,
// reported) -- on the normal road the shell ends the process.
void run(std::unique_ptr<shell::Backend> backend);

// The same with the definition builder given (tests).
void run(std::unique_ptr<shell::Backend> backend, std::function<shell::Definition()> build);

} // namespace pelmora_lib
