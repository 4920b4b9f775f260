#include "shell/json_parse.hpp"

#include <simdjson.h>

namespace shell {
namespace {

// Below this the plain parser is as quick as setting up the other one.
constexpr std::size_t fast_parse_size = 16 * 1024;

nlohmann::json build(simdjson::dom::element element) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
  case Type::ARRAY: {
    nlohmann::json out = nlohmann::json::array();
    auto &items = out.get_ref<nlohmann::json::array_t &>();
    const simdjson::dom::array array = element.get_array().value_unsafe();
    items.reserve(array.size());
    for (simdjson::dom::element item : array)
      items.push_back(build(item));
    return out;
  }
  case Type::OBJECT: {
    nlohmann::json out = nlohmann::json::object();
    auto &members = out.get_ref<nlohmann::json::object_t &>();
    // A name given twice keeps its last value, as the plain parser does.
    const simdjson::dom::object object = element.get_object().value_unsafe();
    for (simdjson::dom::key_value_pair member : object)
      members.insert_or_assign(std::string(member.key), build(member.value));
    return out;
  }
  case Type::STRING:
    return std::string(element.get_string().value_unsafe());
  case Type::INT64: {
    // The plain parser keeps every integer without a sign as an unsigned one.
    const std::int64_t n = element.get_int64().value_unsafe();
    return n >= 0 ? nlohmann::json(static_cast<std::uint64_t>(n)) : nlohmann::json(n);
  }
  case Type::UINT64:
    return element.get_uint64().value_unsafe();
  case Type::DOUBLE:
    return element.get_double().value_unsafe();
  case Type::BOOL:
    return element.get_bool().value_unsafe();
  case Type::NULL_VALUE:
    break;
  }
  return nullptr;
}

} // namespace

nlohmann::json parse_json(std::string_view text) {
  if (text.size() >= fast_parse_size) {
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(text);
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) == simdjson::SUCCESS)
      return build(root);
  }
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

} // namespace shell
