#include "shell/json_parse.hpp"

#include <algorithm>
#include <charconv>
#include <future>
#include <mutex>
#include <optional>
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

// How long the compact dump of what was built so far is, and whether it can still be the text
// itself. A dump is the shortest text of its value, so a text of the same length with its members
// in name order is that dump, unless a string holds a control character or a number has a
// fraction or an exponent: those have other texts as long, so such a text is never taken for one.
struct Dumped {
  bool possible = true;
  std::size_t length = 0;

  void add(const Dumped &other) {
    possible = possible && other.possible;
    length += other.length;
  }
  void add_string(std::string_view s) {
    length += 2 + s.size();
    for (const char c : s) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
        length += 1;
      else if (byte < 0x20)
        possible = false; // "\u001f" and "\u001F" are as long: only writing it out tells
    }
  }
  template <class N> void add_number(N n) {
    char digits[24];
    length +=
        static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
  }
};

// Builds the tree of `element`, or with `make` false only measures it.
nlohmann::json build(simdjson::dom::element element, bool share, Dumped &dumped, bool make = true);

void build_items(const simdjson::dom::array &array, std::vector<nlohmann::json> &items, bool share,
                 Dumped &dumped) {
  const std::size_t count = array.size();
  items.resize(count);
  const std::size_t threads =
      share && count >= shared_build_items
          ? std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4)
          : 1;
  if (count > 1)
    dumped.length += count - 1; // commas
  if (threads == 1) {
    std::size_t i = 0;
    for (simdjson::dom::element item : array)
      items[i++] = build(item, share, dumped);
    return;
  }
  // The parsed document is only read, so the runs need no lock; each fills its own slots.
  std::vector<simdjson::dom::element> elements;
  elements.reserve(count);
  for (simdjson::dom::element item : array)
    elements.push_back(item);
  auto run = [&](std::size_t from, std::size_t to) {
    Dumped part;
    for (std::size_t i = from; i < to; ++i)
      items[i] = build(elements[i], false, part);
    return part;
  };
  std::vector<std::future<Dumped>> others;
  const std::size_t step = (count + threads - 1) / threads;
  for (std::size_t from = step; from < count; from += step)
    others.push_back(std::async(std::launch::async, run, from, std::min(count, from + step)));
  dumped.add(run(0, std::min(count, step)));
  for (auto &other : others)
    dumped.add(other.get());
}

nlohmann::json build(simdjson::dom::element element, bool share, Dumped &dumped, bool make) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
  case Type::ARRAY: {
    dumped.length += 2;
    const simdjson::dom::array array = element.get_array().value_unsafe();
    if (!make) {
      if (array.size() > 1)
        dumped.length += array.size() - 1;
      for (simdjson::dom::element item : array)
        build(item, false, dumped, false);
      return nullptr;
    }
    nlohmann::json out = nlohmann::json::array();
    build_items(array, out.get_ref<nlohmann::json::array_t &>(), share, dumped);
    return out;
  }
  case Type::OBJECT: {
    nlohmann::json out = make ? nlohmann::json::object() : nlohmann::json();
    dumped.length += 1; // and a comma or the closing brace after each member
    // A name given twice keeps its last value, as the plain parser does.
    const simdjson::dom::object object = element.get_object().value_unsafe();
    std::string_view last;
    bool first = true;
    for (simdjson::dom::key_value_pair member : object) {
      if (!first && member.key <= last)
        dumped.possible = false;
      dumped.add_string(member.key);
      dumped.length += 2;
      auto value = build(member.value, share, dumped, make);
      if (make)
        out.get_ref<nlohmann::json::object_t &>().insert_or_assign(std::string(member.key),
                                                                   std::move(value));
      last = member.key;
      first = false;
    }
    if (first)
      dumped.length += 1;
    return out;
  }
  case Type::STRING: {
    const std::string_view s = element.get_string().value_unsafe();
    dumped.add_string(s);
    return make ? nlohmann::json(std::string(s)) : nlohmann::json();
  }
  case Type::INT64: {
    // The plain parser keeps every integer without a sign as an unsigned one.
    const std::int64_t n = element.get_int64().value_unsafe();
    dumped.add_number(n);
    return n >= 0 ? nlohmann::json(static_cast<std::uint64_t>(n)) : nlohmann::json(n);
  }
  case Type::UINT64:
    dumped.add_number(element.get_uint64().value_unsafe());
    return element.get_uint64().value_unsafe();
  case Type::DOUBLE:
    // Told apart only by writing it out; not worth it for the few a store holds.
    dumped.possible = false;
    return element.get_double().value_unsafe();
  case Type::BOOL:
    dumped.length += element.get_bool().value_unsafe() ? 4 : 5;
    return element.get_bool().value_unsafe();
  case Type::NULL_VALUE:
    break;
  }
  dumped.length += 4;
  return nullptr;
}

nlohmann::json parse(std::string_view text, bool *as_dumped) {
  if (text.size() >= fast_parse_size) {
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(text);
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) == simdjson::SUCCESS) {
      Dumped dumped;
      auto value = build(root, text.size() >= shared_build_size, dumped);
      if (as_dumped)
        *as_dumped = dumped.possible && dumped.length == text.size();
      return value;
    }
  }
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (as_dumped)
    *as_dumped = !value.is_discarded() &&
                 value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) == text;
  return value;
}

} // namespace

bool is_compact_dump(std::string_view text) {
  if (text.size() < fast_parse_size) {
    bool as_dumped = false;
    parse(text, &as_dumped);
    return as_dumped;
  }
  // A parser's buffers are as large as the largest text it read; setting them up again for every
  // text costs far more than reading it. One parser keeps them between calls; a call that finds
  // it busy sets up its own.
  static std::mutex kept_mutex;
  static simdjson::dom::parser kept;
  std::unique_lock lock(kept_mutex, std::try_to_lock);
  std::optional<simdjson::dom::parser> own;
  simdjson::dom::parser &parser = lock ? kept : own.emplace();
  const simdjson::padded_string padded(text);
  simdjson::dom::element root;
  if (parser.parse(padded).get(root) != simdjson::SUCCESS)
    return false;
  Dumped dumped;
  build(root, false, dumped, false);
  return dumped.possible && dumped.length == text.size();
}

nlohmann::json parse_json(std::string_view text) { return parse(text, nullptr); }

nlohmann::json parse_json(std::string_view text, bool &as_dumped) {
  return parse(text, &as_dumped);
}

} // namespace shell
