#pragma once
// Reading a page call's arguments. Each reader throws ArgumentError with a text fit for the page.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell::plugins {

class ArgumentError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

std::string string_arg(const nlohmann::json &args, std::string_view name);
std::optional<std::string> optional_string_arg(const nlohmann::json &args, std::string_view name);
bool bool_arg(const nlohmann::json &args, std::string_view name);
std::optional<bool> optional_bool_arg(const nlohmann::json &args, std::string_view name);
std::uint32_t rid_arg(const nlohmann::json &args, std::string_view name = "rid");
// The member itself; throws when it is missing.
const nlohmann::json &value_arg(const nlohmann::json &args, std::string_view name);

} // namespace shell::plugins
