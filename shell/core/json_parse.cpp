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

// How long the compact dump of a value is, and whether the text it was read from can still be
// that dump. A dump is the shortest text of its value, so a text of the same length with its
// members in name order is that dump, unless a string holds a control character or a number has a
// fraction or an exponent: those have other texts as long, so such a text is never taken for one.
struct Dumped {
  bool possible = true;
  std::size_t length = 0;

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

void measure(simdjson::dom::element element, Dumped &dumped) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
  case Type::ARRAY: {
    const simdjson::dom::array array = element.get_array().value_unsafe();
    dumped.length += 2 + (array.size() > 1 ? array.size() - 1 : 0); // brackets and commas
    for (simdjson::dom::element item : array)
      measure(item, dumped);
    return;
  }
  case Type::OBJECT: {
    dumped.length += 1; // and a comma or the closing brace after each member
    std::string_view last;
    bool first = true;
    const simdjson::dom::object object = element.get_object().value_unsafe();
    for (simdjson::dom::key_value_pair member : object) {
      if (!first && member.key <= last)
        dumped.possible = false;
      dumped.add_string(member.key);
      dumped.length += 2;
      measure(member.value, dumped);
      last = member.key;
      first = false;
    }
    if (first)
      dumped.length += 1;
    return;
  }
  case Type::STRING:
    return dumped.add_string(element.get_string().value_unsafe());
  case Type::INT64:
    return dumped.add_number(element.get_int64().value_unsafe());
  case Type::UINT64:
    return dumped.add_number(element.get_uint64().value_unsafe());
  case Type::DOUBLE:
    // Told apart only by writing it out; not worth it for the few a store holds.
    dumped.possible = false;
    return;
  case Type::BOOL:
    dumped.length += element.get_bool().value_unsafe() ? 4 : 5;
    return;
  case Type::NULL_VALUE:
    dumped.length += 4;
    return;
  }
}

// Hands the root of `text` as the SIMD parser read it to `use`; false when that parser refuses
// the text. A parser's buffers are as large as the largest text it read, and setting them up again
// for every large text costs far more than reading it, so one parser keeps them between calls,
// with the document it reads into and the padded copy of the text; a call that finds them busy
// sets up its own.
template <class Use> bool with_document(std::string_view text, Use &&use) {
  static std::mutex kept_mutex;
  static simdjson::dom::parser kept;
  static simdjson::dom::document kept_document;
  static std::string kept_input;
  std::unique_lock lock(kept_mutex, std::try_to_lock);
  std::optional<simdjson::dom::parser> own_parser;
  simdjson::dom::document own_document;
  std::string own_input;
  simdjson::dom::parser &parser = lock ? kept : own_parser.emplace();
  simdjson::dom::document &document = lock ? kept_document : own_document;
  std::string &input = lock ? kept_input : own_input;
  // Kept buffers that must grow grow a quarter past the text: the next text is most often the
  // same value after a small write, a little longer, and would otherwise set them all up again.
  const std::size_t room =
      std::min(lock ? text.size() + text.size() / 4 : text.size(), parser.max_capacity());
  // The parser reads up to its padding past the end of the text, and wants blanks there. Room
  // for both is made at once, so a growing buffer is never copied on the way.
  if (input.capacity() < text.size() + simdjson::SIMDJSON_PADDING)
    input.reserve(std::max(room, text.size()) + simdjson::SIMDJSON_PADDING);
  input.assign(text);
  input.append(simdjson::SIMDJSON_PADDING, ' ');
  if (room >= text.size()) {
    if (parser.capacity() < text.size() &&
        parser.allocate(room, parser.max_depth()) != simdjson::SUCCESS)
      return false;
    if (document.capacity() < text.size() && document.allocate(room) != simdjson::SUCCESS)
      return false;
  }
  simdjson::dom::element root;
  if (parser.parse_into_document(document, input.data(), text.size(), false).get(root) !=
      simdjson::SUCCESS)
    return false;
  use(root);
  return true;
}

} // namespace

nlohmann::json parse_json(std::string_view text) {
  nlohmann::json value;
  if (text.size() >= fast_parse_size && with_document(text, [&](simdjson::dom::element root) {
        value = build(root, text.size() >= shared_build_size);
      }))
    return value;
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

bool is_compact_dump(std::string_view text) {
  if (text.size() < fast_parse_size) {
    const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    return !value.is_discarded() &&
           value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) == text;
  }
  Dumped dumped;
  return with_document(text, [&](simdjson::dom::element root) { measure(root, dumped); }) &&
         dumped.possible && dumped.length == text.size();
}

} // namespace shell
