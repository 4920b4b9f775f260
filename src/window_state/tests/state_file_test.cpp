// The window-state file's format: what is read, what is refused as a whole, what is written.

#include <string>

#include <gtest/gtest.h>

#include "state_file.hpp"

namespace pelmora::window_state {
namespace {

// Checks the format through its two functions alone: records go into format_records, text goes
// into parse_records, and the results are compared as whole values. Accepted and refused inputs
// stand in tables whose row names are printed on a failure. The tests for writing, reading back
// and the looser forms share this record, whose six numbers all differ, so that two fields swapped
// on the way would show.
const WindowRecord sample{1600, 1200, -20, 40, 10, 30, true, false, true, false};

TEST(StateFile, WritesTheFixedLayout) {
  EXPECT_EQ(format_records({{"main", sample}}), R"({
  "main": {
    "width": 1600,
    "height": 1200,
    "x": -20,
    "y": 40,
    "prev_x": 10,
    "prev_y": 30,
    "maximized": true,
    "visible": false,
    "decorated": true,
    "fullscreen": false
  }
})");
  // With no records the braces close on the same line, without the line break a filled object
  // gets.
  EXPECT_EQ(format_records({}), "{}");
}

TEST(StateFile, ReadsWhatItWrites) {
  const Records records{{"main", sample}, {"other", WindowRecord{}}};
  EXPECT_EQ(parse_records(format_records(records)), records);
}

TEST(StateFile, AcceptsTheLooserForms) {
  struct Case {
    const char *name;
    std::string text;
  };
  // The ten fields without their braces, so that a case can put unknown keys before or after them.
  const std::string fields =
      R"("width":1600,"height":1200,"x":-20,"y":40,"prev_x":10,"prev_y":30,)"
      R"("maximized":true,"visible":false,"decorated":true,"fullscreen":false)";
  const Case cases[] = {
      {"white space around", " \n\t{\"main\":{" + fields + "}}\n\n"},
      {"unknown keys", R"({"main":{"zoom":2,)" + fields + R"(,"extra":{"a":[1]}}})"},
      {"an unknown key twice", R"({"main":{"zoom":1,"zoom":2,)" + fields + "}}"},
      {"fields in another order",
       R"({"main":{"fullscreen":false,"decorated":true,"visible":false,"maximized":true,)"
       R"("prev_y":30,"prev_x":10,"y":40,"x":-20,"height":1200,"width":1600}})"},
      {"a record as an array", R"({"main":[1600,1200,-20,40,10,30,true,false,true,false]})"},
  };
  for (const auto &c : cases) {
    auto records = parse_records(c.text);
    ASSERT_TRUE(records) << c.name;
    EXPECT_EQ(*records, (Records{{"main", sample}})) << c.name;
  }
}

TEST(StateFile, RefusesTheWholeFileForAnyBrokenRule) {
  const std::string good = R"("main":{"width":800,"height":600,"x":0,"y":0,"prev_x":0,)"
                           R"("prev_y":0,"maximized":false,"visible":true,"decorated":true,)"
                           R"("fullscreen":false})";
  // Swaps one field's value in the good record and adds the outer braces. For width the name is 5
  // characters, plus 3 for its quotes and colon, so the value starts 8 after the match. The
  // opening quote in the search keeps x from matching inside prev_x. The field must be present in
  // the good record.
  auto with = [&](const std::string &field, const std::string &value) {
    std::string record = good;
    const auto at = record.find("\"" + field + "\":");
    const auto start = at + field.size() + 3;
    // The last field ends at the record's closing brace instead of a comma.
    const auto end = record.find_first_of(",}", start);
    return "{" + record.replace(start, end - start, value) + "}";
  };
  struct Case {
    const char *name;
    std::string text;
  };
  // The doubled field drops the record's closing brace, appends a second width and closes both
  // objects again, so the text stays well-formed JSON and the duplicate is the reason to refuse
  // it.
  const Case cases[] = {
      {"not JSON", "window state"},
      {"cut short", "{" + good},
      {"empty", ""},
      {"an array at the top", "[{" + good + "}]"},
      {"a record of another type", R"({"main":"800x600"})"},
      {"a missing field", R"({"main":{"width":800,"height":600,"x":0,"y":0,"prev_x":0,"prev_y":0,)"
                          R"("maximized":false,"visible":true,"decorated":true}})"},
      {"a field twice", "{" + good.substr(0, good.size() - 1) + R"(,"width":900}})"},
      {"a negative width", with("width", "-800")},
      {"a width beyond 32 bits", with("width", "4294967296")},
      {"a fractional height", with("height", "600.5")},
      {"a size as text", with("height", "\"600\"")},
      {"x beyond 32 bits", with("x", "2147483648")},
      {"y below 32 bits", with("y", "-2147483649")},
      {"a flag as a number", with("visible", "1")},
      {"a flag as null", with("fullscreen", "null")},
      {"an array record too short", R"({"main":[800,600,0,0,0,0,false,true,true]})"},
      {"one good record beside a broken one", "{" + good + R"(,"other":{}})"},
      {"trailing garbage", "{" + good + "} x"},
  };
  for (const auto &c : cases)
    EXPECT_FALSE(parse_records(c.text)) << c.name << ": " << c.text;
}

// The outermost values that still parse; one step further, 4294967296 or 2147483648, is refused in
// the test above.
TEST(StateFile, KeepsTheRangesOfTheFields) {
  auto records = parse_records(
      R"({"w":{"width":4294967295,"height":0,"x":-2147483648,"y":2147483647,"prev_x":0,)"
      R"("prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})");
  ASSERT_TRUE(records);
  const auto &r = records->at("w");
  EXPECT_EQ(r.width, 4294967295u);
  EXPECT_EQ(r.x, -2147483648);
  EXPECT_EQ(r.y, 2147483647);
}

} // namespace
} // namespace pelmora::window_state
