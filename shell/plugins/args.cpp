/*
 * Turns members of a page call's JSON arguments into typed values or a refusal. The lookup goes
 * through one helper, which gives a null pointer both when the arguments are no object and when
 * the name is absent, so the two cases end alike. The `_or` readers and the required count build
 * on the optional readers and decide only what an absent value means. JSON types are not converted
 * into each other: the text "5" is no number, and 1 is no boolean.
 */
#include "args.hpp"

#include <limits>

namespace shell::plugins {
namespace {

// The pointer leads into `args`, so it is good only while `args` lives unchanged. A member holding
// null is found; telling it from a missing one is left to the reader.
const nlohmann::json *member(const nlohmann::json &args, std::string_view name) {
  if (!args.is_object())
    return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

} // namespace

Error invalid_arg(std::string_view name, std::string_view expected) {
  return Error{"invalid args `" + std::string(name) + "`: expected " + std::string(expected)};
}

Result<std::string> string_arg(const nlohmann::json &args, std::string_view name) {
  const auto *v = member(args, name);
  if (!v || !v->is_string())
    return invalid_arg(name, "a string");
  return v->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const nlohmann::json &args,
                                                       std::string_view name) {
  const auto *v = member(args, name);
  if (!v || v->is_null())
    return std::optional<std::string>();
  if (!v->is_string())
    return invalid_arg(name, "a string or null");
  return std::optional(v->get<std::string>());
}

Result<std::string> string_arg_or(const nlohmann::json &args, std::string_view name,
                                  std::string fallback) {
  auto value = optional_string_arg(args, name);
  // A value of the wrong type is still an error here; the fallback does not cover it.
  if (!value)
    return value.error();
  return std::move(*value).value_or(std::move(fallback));
}

Result<bool> bool_arg(const nlohmann::json &args, std::string_view name) {
  const auto *v = member(args, name);
  if (!v || !v->is_boolean())
    return invalid_arg(name, "a boolean");
  return v->get<bool>();
}

Result<std::optional<bool>> optional_bool_arg(const nlohmann::json &args, std::string_view name) {
  const auto *v = member(args, name);
  if (!v || v->is_null())
    return std::optional<bool>();
  if (!v->is_boolean())
    return invalid_arg(name, "a boolean or null");
  return std::optional(v->get<bool>());
}

Result<bool> bool_arg_or(const nlohmann::json &args, std::string_view name, bool fallback) {
  auto value = optional_bool_arg(args, name);
  if (!value)
    return value.error();
  return value->value_or(fallback);
}

Result<std::uint32_t> rid_arg(const nlohmann::json &args, std::string_view name) {
  const auto *v = member(args, name);
  // An unsigned value too large for int64 turns negative in the conversion and fails the test
  // below zero. 4294967295 passes, 4294967296 does not.
  if (!v || !v->is_number_integer() || v->get<std::int64_t>() < 0 ||
      v->get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max())
    return invalid_arg(name, "a resource id");
  return static_cast<std::uint32_t>(v->get<std::int64_t>());
}

Result<std::uint64_t> count_arg(const nlohmann::json &args, std::string_view name) {
  auto value = optional_count_arg(args, name);
  if (!value)
    return value.error();
  // The outer result was good but holds nothing: the member is missing or null, which a required
  // count refuses.
  if (!*value)
    return invalid_arg(name, "a whole number");
  return **value;
}

Result<std::optional<std::uint64_t>> optional_count_arg(const nlohmann::json &args,
                                                        std::string_view name) {
  constexpr std::uint64_t largest = std::uint64_t{1} << 53;
  const auto *v = member(args, name);
  if (!v || v->is_null())
    return std::optional<std::uint64_t>();
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= largest)
    return std::optional(v->get<std::uint64_t>());
  // Takes non-negative numbers stored as signed. An unsigned one above the limit also gets here,
  // and fails again: 2^53 + 1 by the comparison, 2^63 by turning negative. A fraction such as 3.0
  // is stored as floating point and is refused.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(v->get<std::int64_t>()) <= largest)
    return std::optional(static_cast<std::uint64_t>(v->get<std::int64_t>()));
  return invalid_arg(name, "a whole number");
}

// Unlike the optional readers, this accepts a member that is null and hands back a pointer to that
// null.
Result<const nlohmann::json *> value_arg(const nlohmann::json &args, std::string_view name) {
  const auto *v = member(args, name);
  if (!v)
    return invalid_arg(name, "a value");
  return v;
}

} // namespace shell::plugins
