#include "shell/json_parse.hpp"

#include <gtest/gtest.h>

namespace shell {
namespace {

// Each case sits in a text long enough for the fast parser; whatever it gives must be what the
// plain parser gives: refused alike, or the same value written out the same way.
TEST(ParseJson, ALargeTextGivesWhatThePlainParserGives) {
  struct Case {
    const char *before, *element, *after;
    bool same_kind = true; // of number: signed, unsigned or floating
  };
  const Case cases[] = {
      {"", R"({"b":1,"a":[true,false,null],"c":{}})", ""},
      {"", R"({"a":1,"a":2})", ""},
      {"", R"("caf\u00e9 é \u2028 😀 \ud83d\ude00 \/ \u0000")", ""},
      {"", "-0", "", false}, // integer zero both ways, only its sign tag differs
      {"", "-0.0", ""},
      {"", "[5, -5, 1.5, 1E+2, 0.1e1, 1e-400, 4.9e-324]", ""},
      {"", "18446744073709551615", ""},
      {"", "-9223372036854775808", ""},
      {"", "123456789012345678901", ""},
      {"", "18446744073709551616", ""},
      {"", "-9223372036854775809", ""},
      {" \n\t", "[]", " \r\n"},
      {"\xef\xbb\xbf", "1", ""},
      // Refused by both.
      {"", R"("\ud800")", ""},
      {"", R"("\udc00")", ""},
      {"", R"("\ud800\u0041")", ""},
      {"", "\"a\tb\"", ""},
      {"", "\"\x01\"", ""},
      {"", "\"\xed\xa0\x80\"", ""},
      {"", "\"\xc0\xaf\"", ""},
      {"", "1e400", ""},
      {"", "01", ""},
      {"", "1.", ""},
      {"", "[1,]", ""},
      {"", "tru", ""},
      {"", "1", " x"},
      {"", "1", "]"},
      {"", "\"\\x\"", ""},
  };
  const std::string filler(20000, 'x');
  for (const auto &c : cases) {
    const std::string text =
        std::string(c.before) + "[\"" + filler + "\"," + c.element + "]" + c.after;
    SCOPED_TRACE(std::string(c.before) + c.element + c.after);
    const auto plain = nlohmann::json::parse(text, nullptr, false);
    const auto fast = parse_json(text);
    ASSERT_EQ(fast.is_discarded(), plain.is_discarded());
    if (plain.is_discarded())
      continue;
    EXPECT_EQ(fast, plain);
    EXPECT_EQ(fast.dump(), plain.dump());
    if (c.same_kind) {
      EXPECT_EQ(fast.back().type(), plain.back().type());
    }
  }
  // A long array in a large text is built by several threads, in its order.
  std::string library = R"({"id":1,"args":{"value":[)";
  for (int i = 0; i < 5000; ++i)
    library += (i ? "," : "") + nlohmann::json{{"id", i}, {"title", std::string(300, 'x')}}.dump();
  library += "]}}";
  ASSERT_GE(library.size(), 1u << 20);
  EXPECT_EQ(parse_json(library), nlohmann::json::parse(library));
  library.back() = ']';
  EXPECT_TRUE(parse_json(library).is_discarded());

  EXPECT_TRUE(parse_json("").is_discarded());
  EXPECT_EQ(parse_json(R"({"small":[1]})"), (nlohmann::json{{"small", {1}}}));
}

} // namespace
} // namespace shell
