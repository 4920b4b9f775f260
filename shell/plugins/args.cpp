#include "args.hpp"

#include <limits>

namespace shell::plugins {
namespace {

const nlohmann::json *member(const nlohmann::json &args, std::string_view name) {
  if (!args.is_object())
    return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

[[noreturn]] void invalid(std::string_view name, std::string_view expected) {
  throw ArgumentError("invalid args `" + std::string(name) + "`: expected " +
                      std::string(expected));
}

} // namespace

std::string string_arg(const nlohmann::json &args, std::string_view name) {
  const auto *v = member(args, name);
  if (!v || !v->is_string())
    invalid(name, "a string");
  return v->get<std::string>();
}

std::optional<std::string> optional_string_arg(const nlohmann::json &args, std::string_view name) {
  const auto *v = member(args, name);
  if (!v || v->is_null())
    return std::nullopt;
  if (!v->is_string())
    invalid(name, "a string or null");
  return v->get<std::string>();
}

bool bool_arg(const nlohmann::json &args, std::string_view name) {
  const auto *v = member(args, name);
  if (!v || !v->is_boolean())
    invalid(name, "a boolean");
  return v->get<bool>();
}

std::optional<bool> optional_bool_arg(const nlohmann::json &args, std::string_view name) {
  const auto *v = member(args, name);
  if (!v || v->is_null())
    return std::nullopt;
  if (!v->is_boolean())
    invalid(name, "a boolean or null");
  return v->get<bool>();
}

std::uint32_t rid_arg(const nlohmann::json &args, std::string_view name) {
  const auto *v = member(args, name);
  if (!v || !v->is_number_integer() || v->get<std::int64_t>() < 0 ||
      v->get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max())
    invalid(name, "a resource id");
  return static_cast<std::uint32_t>(v->get<std::int64_t>());
}

const nlohmann::json &value_arg(const nlohmann::json &args, std::string_view name) {
  const auto *v = member(args, name);
  if (!v)
    invalid(name, "a value");
  return *v;
}

} // namespace shell::plugins
