#pragma once
// The window-state file: one JSON object mapping window keys to records of ten fields.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora::window_state {

struct WindowRecord {
  std::uint32_t width = 0; // inner size, physical pixels
  std::uint32_t height = 0;
  std::int32_t x = 0; // outer frame's top-left corner, desktop coordinates
  std::int32_t y = 0;
  std::int32_t prev_x = 0; // x and y before the last recorded move
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowRecord &) const = default;
};

using Records = std::map<std::string, WindowRecord>;

inline constexpr std::string_view default_file_name = ".window-state.json";

// Reads a whole file's text. Nothing when it breaks any rule of the format: not one object,
// a record missing a field or holding one twice, a value of the wrong type or out of range.
// Unknown fields are ignored; a record may also be an array of the ten values in field order.
std::optional<Records> parse_records(std::string_view text);

// Pretty-printed with an indent of two, fields in their fixed order, no final newline.
std::string format_records(const Records &records);

} // namespace pelmora::window_state
