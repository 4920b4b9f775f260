#include "shell/json_parse.hpp"

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include <simdjson.h>

namespace shell {
namespace {

// Below this the plain parser is as quick as setting up the other one.
constexpr std::size_t fast_parse_size = 16 * 1024;
// From this size on, the first long array met (a library's collections) is built by several
// threads, each taking a run of its items.
constexpr std::size_t shared_build_size = 1 << 20;
constexpr std::size_t shared_build_items = 64;

nlohmann::json build(simdjson::dom::element element, bool share);

void build_items(const simdjson::dom::array &array, std::vector<nlohmann::json> &items,
                 bool share) {
  const std::size_t count = array.size();
  items.resize(count);
  const std::size_t threads =
      share && count >= shared_build_items
          ? std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4)
          : 1;
  if (threads == 1) {
    std::size_t i = 0;
    for (simdjson::dom::element item : array)
      items[i++] = build(item, share);
    return;
  }
  // The parsed document is only read, so the runs need no lock; each fills its own slots.
  std::vector<simdjson::dom::element> elements;
  elements.reserve(count);
  for (simdjson::dom::element item : array)
    elements.push_back(item);
  auto run = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      items[i] = build(elements[i], false);
  };
  std::vector<std::future<void>> others;
  const std::size_t step = (count + threads - 1) / threads;
  for (std::size_t from = step; from < count; from += step)
    others.push_back(std::async(std::launch::async, run, from, std::min(count, from + step)));
  run(0, std::min(count, step));
  for (auto &other : others)
    other.get();
}

nlohmann::json build(simdjson::dom::element element, bool share) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
  case Type::ARRAY: {
    nlohmann::json out = nlohmann::json::array();
    build_items(element.get_array().value_unsafe(), out.get_ref<nlohmann::json::array_t &>(),
                share);
    return out;
  }
  case Type::OBJECT: {
    nlohmann::json out = nlohmann::json::object();
    auto &members = out.get_ref<nlohmann::json::object_t &>();
    // A name given twice keeps its last value, as the plain parser does.
    const simdjson::dom::object object = element.get_object().value_unsafe();
    for (simdjson::dom::key_value_pair member : object)
      members.insert_or_assign(std::string(member.key), build(member.value, share));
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
      return build(root, text.size() >= shared_build_size);
  }
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

} // namespace shell
