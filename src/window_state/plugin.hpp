#pragma once
// Window-state persistence as the shell plugin "window-state": each window's size, place and mode
// are read from the window-state file when the application is built, restored when the window is
// created, followed while it runs and written back when the application exits.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "shell/plugin.hpp"
#include "shell/window.hpp"
#include "state_file.hpp"

namespace pelmora::window_state {

// Which aspects of a window are restored and recorded.
namespace flags {
inline constexpr std::uint32_t size = 0x01;
inline constexpr std::uint32_t position = 0x02;
inline constexpr std::uint32_t maximized = 0x04;
inline constexpr std::uint32_t visible = 0x08;
inline constexpr std::uint32_t decorations = 0x10;
inline constexpr std::uint32_t fullscreen = 0x20;
inline constexpr std::uint32_t all = 0x3F;
} // namespace flags

struct Settings {
  std::optional<std::string> file_name;                    // default ".window-state.json"
  std::set<std::string, std::less<>> denylist;             // neither restored nor recorded
  std::set<std::string, std::less<>> skip_initial_restore; // recorded, not restored at creation
  std::function<bool(std::string_view label)> filter;      // false: neither restored nor recorded
  std::function<std::string(std::string_view label)> label_mapper; // the key in the file
  std::uint32_t state_flags = flags::all;
};

class Plugin final : public shell::Plugin {
public:
  explicit Plugin(Settings settings = {});

  // Reads the file; a missing, unreadable or malformed one leaves no records.
  shell::Result<void> init(shell::App &app, const nlohmann::json &settings) override;
  void window_ready(shell::Window &window) override;
  // Writes the file; a failure is reported on standard error and the exit goes on.
  void on_exit(shell::App &app) override;

  // Refreshes the records of the open windows under `state_flags` and writes the file.
  shell::Result<void> save(shell::App &app, std::uint32_t state_flags);
  // Applies the window's record under `state_flags`, or makes one from the window.
  shell::Result<void> restore(shell::Window &window, std::uint32_t state_flags);

  std::string file_name() const;
  std::filesystem::path file_path() const { return path_; }
  Records records() const;

private:
  // What the plugin keeps of a window beside its record.
  struct Followed {
    // Where the window last stood while in its normal mode: the place that leaving maximized
    // returns to. Physical pixels.
    std::pair<std::int32_t, std::int32_t> normal_place;
    // What the last restore asked of the window. The events that the system sends for it may come
    // after the restore has ended; they are not the user's moves and resizes.
    std::optional<std::pair<std::int32_t, std::int32_t>> placed_at;
    std::optional<shell::Size> sized_to;
  };

  bool follows(std::string_view label) const;
  std::string key_for(std::string_view label) const;
  void on_window_event(shell::Window &window, const shell::WindowEvent &event);

  Settings settings_;
  std::filesystem::path path_;
  mutable std::mutex records_mutex_;
  Records records_;
  std::map<std::string, Followed, std::less<>> followed_; // by key, under records_mutex_
  // Held by a restore from start to end. Window events that a restore itself causes arrive on
  // the same thread while it runs, so they look at `restoring_` and never wait for a lock.
  std::mutex restore_mutex_;
  std::atomic<bool> restoring_{false};
};

} // namespace pelmora::window_state
