/*
 * Converts window records to and from the JSON text of the state file. parse_records takes an
 * object of records by key and accepts all of it or nothing: one bad record, or a field named
 * twice in one, refuses the whole text. Each record passes through parse_record, which lines up
 * its ten values in field order, and record_from, which checks their types and ranges.
 * format_records writes the object form that parse_records reads.
 */
#include "state_file.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace pelmora::window_state {
namespace {

using nlohmann::json;

// The order is part of the format: record_from reads values by these positions, and a record
// written as an array has no names to go by.
constexpr std::array<std::string_view, 10> field_names = {
    "width",  "height",    "x",       "y",         "prev_x",
    "prev_y", "maximized", "visible", "decorated", "fullscreen"};

std::optional<std::uint32_t> as_u32(const json &v) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

// Unsigned values are tested first, while still unsigned: read as a signed 64-bit number,
// 18446744073709551615 would turn into -1 and pass. Fractions are refused, and so is 2147483648.
std::optional<std::int32_t> as_i32(const json &v) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max())
      return std::nullopt;
    return static_cast<std::int32_t>(v.get<std::uint64_t>());
  }
  if (!v.is_number_integer())
    return std::nullopt;
  const auto n = v.get<std::int64_t>();
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(n);
}

std::optional<bool> as_bool(const json &v) {
  if (!v.is_boolean())
    return std::nullopt;
  return v.get<bool>();
}

// The ten values in field order.
std::optional<WindowRecord> record_from(const std::array<const json *, 10> &v) {
  auto width = as_u32(*v[0]);
  auto height = as_u32(*v[1]);
  auto x = as_i32(*v[2]);
  auto y = as_i32(*v[3]);
  auto prev_x = as_i32(*v[4]);
  auto prev_y = as_i32(*v[5]);
  auto maximized = as_bool(*v[6]);
  auto visible = as_bool(*v[7]);
  auto decorated = as_bool(*v[8]);
  auto fullscreen = as_bool(*v[9]);
  if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated ||
      !fullscreen)
    return std::nullopt;
  return WindowRecord{*width,  *height,    *x,       *y,         *prev_x,
                      *prev_y, *maximized, *visible, *decorated, *fullscreen};
}

// Takes an array of exactly ten values or an object with all ten names; further names in the
// object are ignored. The pointers refer into `value`, which outlives their use here.
std::optional<WindowRecord> parse_record(const json &value) {
  std::array<const json *, 10> values{};
  if (value.is_array()) {
    if (value.size() != values.size())
      return std::nullopt;
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = &value[i];
    return record_from(values);
  }
  if (!value.is_object())
    return std::nullopt;
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto it = value.find(field_names[i]);
    if (it == value.end())
      return std::nullopt;
    values[i] = &*it;
  }
  return record_from(values);
}

} // namespace

std::optional<Records> parse_records(std::string_view text) {
  // The parser keeps the last of two equal keys; a record that names one of its fields twice is
  // refused as a whole, so the keys are watched while parsing. Other keys are ignored, however
  // often they come.
  bool repeated = false;
  std::set<std::string, std::less<>> seen;
  auto watch = [&](int depth, json::parse_event_t event, json &parsed) {
    // The document itself starts at depth 0, so a record starts at depth 1 and its keys come at
    // depth 2. Clearing here lets two records both have an "x", while {"main": {"x": 1, "x": 2}}
    // is caught.
    if (event == json::parse_event_t::object_start && depth == 1) {
      seen.clear();
    } else if (event == json::parse_event_t::key && depth == 2) {
      const auto &key = parsed.get_ref<const std::string &>();
      if (std::find(field_names.begin(), field_names.end(), key) != field_names.end() &&
          !seen.insert(key).second)
        repeated = true;
    }
    // True keeps the parsed value; false would drop it from the document.
    return true;
  };
  // Text that is not JSON gives a discarded value, which is not an object and so ends in the
  // refusal below.
  json document = json::parse(text, watch, /*allow_exceptions=*/false);
  if (repeated || !document.is_object())
    return std::nullopt;
  Records records;
  for (const auto &[key, value] : document.items()) {
    auto record = parse_record(value);
    if (!record)
      return std::nullopt;
    records[key] = *record;
  }
  return records;
}

std::string format_records(const Records &records) {
  // Made an object at once, so that no records give "{}" and not "null", which parse_records would
  // refuse. The ordered type keeps the fields as inserted.
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const auto &[key, r] : records) {
    nlohmann::ordered_json record;
    record["width"] = r.width;
    record["height"] = r.height;
    record["x"] = r.x;
    record["y"] = r.y;
    record["prev_x"] = r.prev_x;
    record["prev_y"] = r.prev_y;
    record["maximized"] = r.maximized;
    record["visible"] = r.visible;
    record["decorated"] = r.decorated;
    record["fullscreen"] = r.fullscreen;
    document[key] = std::move(record);
  }
  return document.dump(2);
}

} // namespace pelmora::window_state
