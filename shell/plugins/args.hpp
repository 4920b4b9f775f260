#pragma once
// Reading a page call's arguments. Each reader gives the value, or an Error whose text is fit for
// the page: "invalid args `<name>`: expected <what>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/result.hpp"

namespace shell::plugins {

// The optional readers take a missing member or null for nothing; the `_or` readers give `fallback`
// for it.
Result<std::string> string_arg(const nlohmann::json &args, std::string_view name);
Result<std::optional<std::string>> optional_string_arg(const nlohmann::json &args,
                                                       std::string_view name);
Result<std::string> string_arg_or(const nlohmann::json &args, std::string_view name,
                                  std::string fallback);
Result<bool> bool_arg(const nlohmann::json &args, std::string_view name);
Result<std::optional<bool>> optional_bool_arg(const nlohmann::json &args, std::string_view name);
Result<bool> bool_arg_or(const nlohmann::json &args, std::string_view name, bool fallback);
Result<std::uint32_t> rid_arg(const nlohmann::json &args, std::string_view name = "rid");
// A whole number from 0 up to 2^53, the largest a page's number holds exactly.
Result<std::uint64_t> count_arg(const nlohmann::json &args, std::string_view name);
Result<std::optional<std::uint64_t>> optional_count_arg(const nlohmann::json &args,
                                                        std::string_view name);
// The member itself (pointing into `args`); an error when it is missing.
Result<const nlohmann::json *> value_arg(const nlohmann::json &args, std::string_view name);

// The refusal of an argument that is not what a command expects, in the readers' words.
Error invalid_arg(std::string_view name, std::string_view expected);

} // namespace shell::plugins
