/*
 * Salvages the call id from page text that does not parse, so that the failure can still be tied
 * to its call. A SAX reader walks the text up to the first error; the result is a small message
 * with that id, or a discarded value when none was found.
 */
#include "shell/call_text.hpp"

#include <cstdint>
#include <optional>

namespace shell {

namespace {

// The top-level "id" of a message that does not parse, when it is an integer met before the
// point where the text stops being JSON (the page writes it first).
std::optional<std::int64_t> readable_call_id(std::string_view text) {
  struct IdReader final : nlohmann::json_sax<nlohmann::json> {
    int depth = 0;
    // True only from a top-level "id" key to the next value, so the 5 in {"a":{"id":5}}, met at
    // depth 2, is ignored.
    bool at_id = false;
    std::optional<std::int64_t> id;
    bool value() {
      at_id = false;
      return true;
    }
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t v) override {
      if (at_id)
        id = v;
      return value();
    }
    bool number_unsigned(number_unsigned_t v) override {
      // The parser reports non-negative integers here, so 7 arrives here and -7 above. A value
      // beyond INT64_MAX is left out, as the cast could not keep it.
      if (at_id && v <= static_cast<number_unsigned_t>(INT64_MAX))
        id = static_cast<std::int64_t>(v);
      return value();
    }
    bool number_float(number_float_t, const string_t &) override { return value(); }
    bool string(string_t &) override { return value(); }
    bool binary(binary_t &) override { return value(); }
    bool start_object(std::size_t) override {
      at_id = false;
      ++depth;
      return true;
    }
    bool key(string_t &name) override {
      at_id = depth == 1 && name == "id";
      return true;
    }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override {
      at_id = false;
      ++depth;
      return true;
    }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t, const std::string &,
                     const nlohmann::detail::exception &) override {
      // Stops the parse; an id read before this point stays in the reader.
      return false;
    }
  } reader;
  nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, false);
  return reader.id;
}

} // namespace

nlohmann::json unreadable_call_message(std::string_view text) {
  if (auto id = readable_call_id(text))
    return {{"id", *id}, {"op", unreadable_call}};
  return nlohmann::json(nlohmann::json::value_t::discarded);
}

} // namespace shell
