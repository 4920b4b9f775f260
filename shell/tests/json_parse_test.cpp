#include "shell/json_parse.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace shell {
namespace {

// Numbers with a fraction or exponent, and escaped control characters, have other texts as long.
bool needs_writing_out(const nlohmann::json &value) {
  if (value.is_number_float())
    return true;
  if (value.is_string())
    return std::any_of(value.get_ref<const std::string &>().begin(),
                       value.get_ref<const std::string &>().end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (value.is_structured())
    for (const auto &[key, item] : value.items())
      if (needs_writing_out(key) || needs_writing_out(item))
        return true;
  return false;
}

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
      // Texts the dump would write otherwise, or just so.
      {"", R"({"a":1,"b":[true,false,null],"c":{},"d":-5,"e":18446744073709551615})", ""},
      {"", R"({"a":"\"\\\b\f\n\r\t\u001f\u0000  é 😀  "})", ""},
      {"", R"({"a":"\"\\\b\f\n\r\t  é 😀  "})", ""},
      {"", R"({"a":1, "b":2})", ""},
      {"", R"({"a":{"b":1,"a":2}})", ""},
      {"", R"(["\u0041"])", ""},
      {"", R"(["\/"])", ""},
      {"", R"(["\u00e9"])", ""},
      {"", R"(["\u001F"])", ""},
      {"", R"({"":1,"a":2})", ""},
      {"", R"({"a":1,"":2})", ""},
      {"", "1.5", ""},
      {"", "100", ""},
      {"", "1e2", ""},
  };
  const std::string filler(20000, 'x');
  for (const auto &c : cases) {
    const std::string text =
        std::string(c.before) + "[\"" + filler + "\"," + c.element + "]" + c.after;
    SCOPED_TRACE(std::string(c.before) + c.element + c.after);
    const auto plain = nlohmann::json::parse(text, nullptr, false);
    const auto fast = parse_json(text);
    ASSERT_EQ(fast.is_discarded(), plain.is_discarded());
    const bool as_dumped = is_compact_dump(text);
    if (plain.is_discarded()) {
      EXPECT_FALSE(as_dumped);
      continue;
    }
    EXPECT_EQ(fast, plain);
    EXPECT_EQ(fast.dump(), plain.dump());
    // Told without writing the value out: never wrong, and exact but for the texts that only
    // writing out tells apart.
    if (as_dumped || !needs_writing_out(plain)) {
      EXPECT_EQ(as_dumped, plain.dump() == text);
    }
    if (c.same_kind) {
      EXPECT_EQ(fast.back().type(), plain.back().type());
    }
  }
  // A long array in a large text is built by several threads, in its order, and told a dump.
  std::string items;
  for (int i = 0; i < 5000; ++i)
    items += (i ? "," : "") + nlohmann::json{{"id", i}, {"title", std::string(300, 'x')}}.dump();
  const auto library = [&](const std::string &more) {
    return R"({"args":{"value":[)" + items + more + R"(]},"id":1})";
  };
  ASSERT_GE(library("").size(), 1u << 20);
  EXPECT_EQ(parse_json(library("")), nlohmann::json::parse(library("")));
  EXPECT_TRUE(is_compact_dump(library("")));
  EXPECT_FALSE(is_compact_dump(library(" ")));
  EXPECT_EQ(parse_json(library(",0.5")), nlohmann::json::parse(library(",0.5")));
  EXPECT_FALSE(is_compact_dump(library(",0.5")));
  EXPECT_FALSE(parse_json(library(R"(,{"b":1,"a":2})")).is_discarded());
  EXPECT_FALSE(is_compact_dump(library(R"(,{"b":1,"a":2})"))) << "members out of order in one run";
  auto broken = library("");
  broken.back() = ']';
  EXPECT_TRUE(parse_json(broken).is_discarded());
  EXPECT_FALSE(is_compact_dump(broken));

  EXPECT_TRUE(parse_json("").is_discarded());
  EXPECT_EQ(parse_json(R"({"small":[1]})"), (nlohmann::json{{"small", {1}}}));
}

// The kept buffers grow past a text that outgrows them; texts a little longer each time, across
// that room and back, each read as themselves.
TEST(ParseJson, TextsThatGrowAndShrinkReadAsThemselves) {
  nlohmann::json value = nlohmann::json::array();
  for (int i = 0; i < 3000; ++i)
    value.push_back({{"id", i}, {"title", std::string(30, 'x')}});
  std::vector<std::string> texts;
  for (int step = 0; step < 40; ++step) {
    value[step % 7]["title"] = std::string(30 + 3000 * step, 'y');
    texts.push_back(value.dump());
  }
  ASSERT_GT(texts.back().size(), texts.front().size() * 2);
  for (int round = 0; round < 2; ++round) {
    for (const auto &text : texts) {
      SCOPED_TRACE(text.size());
      EXPECT_EQ(parse_json(text), nlohmann::json::parse(text));
      EXPECT_TRUE(is_compact_dump(text));
    }
    std::reverse(texts.begin(), texts.end());
  }
}

// Texts read at the same time on several threads each get their own value, whichever thread
// has the parser that is kept between calls.
TEST(ParseJson, TextsReadAtOnceOnSeveralThreadsKeepTheirOwnValues) {
  std::vector<std::string> texts;
  for (int t = 0; t < 4; ++t) {
    nlohmann::json value = nlohmann::json::array();
    for (int i = 0; i < 2000 * (t + 1); ++i)
      value.push_back({{"id", i}, {"thread", t}});
    texts.push_back(value.dump());
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<nlohmann::json> got(texts.size());
    // Not vector<bool>: its elements share words, and each thread writes its own.
    std::vector<char> dumped(texts.size());
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < texts.size(); ++t)
      readers.emplace_back([&, t] {
        got[t] = parse_json(texts[t]);
        dumped[t] = is_compact_dump(texts[t]);
      });
    for (auto &reader : readers)
      reader.join();
    for (std::size_t t = 0; t < texts.size(); ++t) {
      EXPECT_EQ(got[t], nlohmann::json::parse(texts[t]));
      EXPECT_TRUE(dumped[t]);
    }
  }
}

} // namespace
} // namespace shell
