#include "store/store.hpp"
#include "store/store_file.hpp"
#include "tls_fixture.hpp"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "shell/clock.hpp"
#include "shell/testing/read_file.hpp"
#include "shell/testing/temp_dir.hpp"

namespace shell::plugins::store {
namespace {

using namespace std::chrono_literals;
using shell::testing::read_file;
using shell::testing::TempDir;

void write_file(const std::filesystem::path &p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::vector<std::string> names_in(const std::filesystem::path &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes run where the worker pool would run them; here on the spot, counted.
class StoreTest : public ::testing::Test {
protected:
  TempDir dir;
  ManualClock clock;
  int writes = 0;
  StoreCollection stores{dir.path() / "data" / "com.example.app", clock, [this](auto task) {
                           ++writes;
                           task();
                         }};
  std::filesystem::path file() const {
    return dir.path() / "data" / "com.example.app" / "app-data.json";
  }
};

TEST_F(StoreTest, ABurstOfChangesIsWrittenOnce100msAfterTheLast) {
  auto store = stores.open("app-data.json", true);
  store->set("theme", "dark");
  clock.advance(30ms);
  store->set("theme", "light");
  clock.advance(30ms);
  store->set("playlists", nlohmann::json::array());
  clock.advance(99ms);
  EXPECT_EQ(writes, 0);
  EXPECT_FALSE(std::filesystem::exists(file()));

  clock.advance(1ms);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(nlohmann::json::parse(read_file(file())),
            (nlohmann::json{{"playlists", nlohmann::json::array()}, {"theme", "light"}}));
  clock.advance(1s);
  EXPECT_EQ(writes, 1);
}

TEST_F(StoreTest, ChangesReadBackAtOnceAsCopies) {
  auto store = stores.open("app-data.json", true);
  store->set("starred", {{"a", 1}});
  auto copy = store->get("starred");
  ASSERT_TRUE(copy);
  (*copy)["a"] = 2;
  EXPECT_EQ(store->get("starred"), (nlohmann::json{{"a", 1}}));
  EXPECT_EQ(store->get("missing"), std::nullopt);
  EXPECT_EQ(stores.open("app-data.json", true), store) << "the same name gives the same store";
}

// The compact text of a value is made once and kept; every change of its key, by any route,
// drops it, so no read ever answers with text of a value the store no longer holds.
TEST_F(StoreTest, TheKeptTextOfAValueFollowsEveryChangeOfItsKey) {
  auto store = stores.open("app-data.json", false);
  store->set("playlists", nlohmann::json::array({{{"title", "Caf\u00e9 \u2028"}}}));
  auto text = store->get_text("playlists");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "[{\"title\":\"Caf\u00e9 \u2028\"}]");
  EXPECT_EQ(store->get_text("playlists"), text) << "an unchanged key is not written out again";
  EXPECT_EQ(store->get_text("missing"), nullptr);

  const std::function<void(Store &)> changes[] = {
      [](Store &s) { s.set("playlists", nlohmann::json::array({1})); },
      [](Store &s) { s.erase("playlists"); },
      [](Store &s) { s.clear(); },
      [this](Store &s) {
        write_file(file(), R"({"playlists": [2]})");
        s.reload();
      },
  };
  for (const auto &change : changes) {
    store->set("playlists", "before");
    ASSERT_EQ(*store->get_text("playlists"), "\"before\"");
    change(*store);
    auto now = store->get_text("playlists");
    auto value = store->get("playlists");
    ASSERT_EQ(now != nullptr, value.has_value());
    if (value) {
      EXPECT_EQ(nlohmann::json::parse(*now), *value);
    }
  }
}

// A replaced library is freed off the calling thread; the value a reader still holds stays whole.
TEST_F(StoreTest, AReplacedValueIsFreedByAWorkerAndReadersKeepTheirs) {
  auto store = stores.open("app-data.json", false);
  store->set("playlists", nlohmann::json::array({{{"id", "PL1"}}}));
  auto held = store->get_text("playlists");
  const int before = writes;
  store->set("playlists", nlohmann::json::array({{{"id", "PL2"}}}));
  EXPECT_EQ(writes, before + 1) << "the old tree went to a worker";
  EXPECT_EQ(*held, R"([{"id":"PL1"}])");
  store->set("theme", "dark");
  store->set("theme", "light");
  EXPECT_EQ(writes, before + 1) << "a scalar is simply dropped";
}

// A value laid out from its compact text reads exactly as the file has always laid it out:
// brackets, commas, colons and quotes inside strings are text, not layout.
TEST(StoreLayout, AValueLaidOutFromItsTextMatchesTheIndentedDump) {
  const nlohmann::json values[] = {
      nullptr,
      true,
      -12.5e-7,
      18446744073709551615u,
      "a \"quoted\" \\ [x], {y: z}, \u2028 caf\u00e9 \U0001F3B5 \x01",
      nlohmann::json::array(),
      nlohmann::json::object(),
      nlohmann::json::array({nlohmann::json::array(), nlohmann::json::object(), 1, "]", "\\"}),
      {{"", {{"a,b", {{"c:d", nlohmann::json::array({{{"}", "{"}}, nullptr, false})}}}}},
       {"x", -0.0},
       {"\\\"", 1e300}},
  };
  for (const auto &value : values) {
    SCOPED_TRACE(value.dump());
    const auto dumped = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    append_indented(out, compact_text(value), 0);
    EXPECT_EQ(out, dumped);
    // Spilled at every line it can be: the pieces join into the same text.
    std::string joined;
    int spills = 0;
    const Spill spill = [&](std::string &text) {
      joined += text;
      text.clear();
      ++spills;
    };
    out = "";
    append_indented(out, compact_text(value), 0, spill, 1);
    EXPECT_EQ(joined + out, dumped);
    std::istringstream lines(dumped);
    int separators = 0;
    for (std::string line; std::getline(lines, line);)
      separators += line.ends_with(',');
    EXPECT_EQ(spills, separators) << "one spill at each line a separator ends, and only there";
  }
}

// A long array's items are written out in runs by several threads; joined, they read as one dump.
TEST(StoreLayout, ALargeArrayWrittenOutInRunsReadsAsOneDump) {
  for (int items : {64, 65, 1001}) {
    nlohmann::json value = nlohmann::json::array();
    for (int i = 0; i < items; ++i)
      value.push_back({{"id", i}, {"title", std::string(1100, 'a' + i % 26) + " \u00e9 ,]"}});
    ASSERT_TRUE(is_large(value)) << items;
    EXPECT_EQ(compact_text(value), value.dump()) << items;
  }
}

// Runs the store's background work only when the test says so.
class LargeValueTest : public ::testing::Test {
protected:
  TempDir dir;
  ManualClock clock;
  std::vector<std::function<void()>> tasks;
  StoreCollection stores{dir.path(), clock, [this](auto task) { tasks.push_back(task); }};
  void run_tasks() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.erase(tasks.begin());
      task();
    }
  }
  static nlohmann::json library(int videos, const std::string &title) {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < videos; ++i)
      items.push_back({{"id", "v" + std::to_string(i)}, {"title", title + " \u2028 caf\u00e9"}});
    return nlohmann::json::array({{{"id", "PL1"}, {"items", items}}});
  }
};

TEST_F(LargeValueTest, ALargeValueIsWrittenOutByAWorkerOnceAndEveryReaderGetsItsOwnValue) {
  auto store = stores.open("app-data.json", false);
  ASSERT_FALSE(is_large(library(10, "small")));
  const auto first = library(5000, "first");
  ASSERT_TRUE(is_large(first));
  store->set("playlists", first);
  ASSERT_EQ(tasks.size(), 1u) << "the text of a large value is made ahead by a worker";

  // A read that comes before the worker ran waits for it; nothing is written out on its thread.
  std::vector<std::shared_ptr<const std::string>> got;
  auto read = [&] {
    store->read_text("playlists", std::nullopt, [&](KeyRead r) { got.push_back(r.text); });
  };
  read();
  read();
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(tasks.size(), 1u) << "the waiting reads do not start a second one";
  run_tasks();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(*got[0], compact_text(first));
  EXPECT_EQ(got[0], got[1]);
  read();
  ASSERT_EQ(got.size(), 3u) << "a kept text answers at once";
  EXPECT_EQ(got[2], got[0]);

  // A read waiting when the key changes still gets the value it asked for; the next read gets
  // the new one.
  const auto second = library(5000, "second");
  store->set("playlists", second);
  store->erase("playlists");
  store->set("playlists", second);
  got.clear();
  read();
  store->set("playlists", library(1, "small"));
  run_tasks();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(*got[0], compact_text(second));
  read();
  ASSERT_EQ(got.size(), 2u) << "a small value is written out at once";
  EXPECT_EQ(*got[1], compact_text(library(1, "small")));
  store->read_text("missing", std::nullopt, [&](KeyRead r) { got.push_back(r.text); });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], nullptr);
}

// Readers on several threads at once, the worker among them: whoever comes while the text is
// being made waits for it, and all of them get the one text.
TEST_F(LargeValueTest, ReadersOnManyThreadsShareOneText) {
  auto store = stores.open("app-data.json", false);
  const auto value = library(20000, "shared");
  store->set("playlists", value);
  ASSERT_EQ(tasks.size(), 1u);
  std::vector<std::shared_ptr<const std::string>> got(4);
  std::vector<std::thread> readers;
  readers.emplace_back([&] { run_tasks(); });
  for (auto &slot : got)
    readers.emplace_back([&store, &slot] { slot = store->get_text("playlists"); });
  for (auto &reader : readers)
    reader.join();
  ASSERT_TRUE(got[0]);
  EXPECT_EQ(*got[0], compact_text(value));
  for (const auto &text : got)
    EXPECT_EQ(text, got[0]);
}

// A value kept as its text is read once, by whichever thread asks first; the others get that tree.
TEST_F(LargeValueTest, AValueKeptAsTextIsReadOnceWhoeverAsks) {
  const auto value = library(20000, "as text");
  const MemberValue held(std::make_shared<const std::string>(compact_text(value)));
  EXPECT_TRUE(held.is_large());
  EXPECT_FALSE(held.costly_to_free()) << "nothing is built yet";
  std::vector<const nlohmann::json *> got(4);
  std::vector<std::thread> readers;
  for (auto &slot : got)
    readers.emplace_back([&held, &slot] { slot = &held.tree(); });
  for (auto &reader : readers)
    reader.join();
  EXPECT_EQ(*got[0], value);
  for (const auto *tree : got)
    EXPECT_EQ(tree, got[0]);
  EXPECT_TRUE(held.costly_to_free());
}

TEST_F(LargeValueTest, AWriteLaysOutTheKeptTextAndKeepsWhatItWroteOut) {
  std::filesystem::create_directories(dir.path());
  const auto big = library(5000, "stored");
  write_file(dir.path() / "app-data.json", nlohmann::json{{"playlists", big}}.dump());
  auto store = stores.open("app-data.json", false);
  ASSERT_EQ(tasks.size(), 1u) << "large values of a file are written out ahead too";
  run_tasks();
  store->set("theme", "dark");
  store->save();
  const nlohmann::json expected = {{"playlists", big}, {"theme", "dark"}};
  EXPECT_EQ(read_file(dir.path() / "app-data.json"), expected.dump(2));

  // A large value whose text the worker has not made yet gets it from the write, and a read
  // finds it there.
  const auto other = library(6000, "other");
  store->set("playlists", other);
  ASSERT_EQ(tasks.size(), 1u);
  store->save();
  EXPECT_EQ(read_file(dir.path() / "app-data.json"),
            (nlohmann::json{{"playlists", other}, {"theme", "dark"}}.dump(2)));
  std::shared_ptr<const std::string> got;
  store->read_text("playlists", std::nullopt, [&](KeyRead r) { got = r.text; });
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, compact_text(other));
  run_tasks();
  std::shared_ptr<const std::string> again;
  store->read_text("playlists", std::nullopt, [&](KeyRead r) { again = r.text; });
  EXPECT_EQ(again, got) << "the worker came too late and left the text as it was";
}

// A reader that holds the text of a version is told so instead of getting the text again, and
// no two values ever share a version, whichever way the key changed.
TEST_F(StoreTest, EveryValueOfAKeyHasAVersionOfItsOwn) {
  auto store = stores.open("app-data.json", false);
  auto read = [&](std::optional<std::uint64_t> known = std::nullopt) {
    KeyRead got;
    store->read_text("playlists", known, [&](KeyRead r) { got = std::move(r); });
    return got;
  };
  std::vector<std::uint64_t> seen;
  const std::function<void(Store &)> changes[] = {
      [](Store &s) { s.set("playlists", nlohmann::json::array({1})); },
      [](Store &s) { s.set("playlists", nlohmann::json::array({1})); },
      [](Store &s) {
        s.erase("playlists");
        s.set("playlists", 2);
      },
      [](Store &s) {
        s.clear();
        s.set("playlists", 3);
      },
      [this](Store &s) {
        std::filesystem::create_directories(file().parent_path());
        write_file(file(), R"({"playlists": [4]})");
        s.reload();
      },
  };
  for (const auto &change : changes) {
    SCOPED_TRACE(seen.size());
    change(*store);
    const auto first = read();
    ASSERT_TRUE(first.exists && first.text);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), first.version), 0) << *first.text;
    seen.push_back(first.version);
    const auto again = read(first.version);
    EXPECT_TRUE(again.exists);
    EXPECT_EQ(again.version, first.version);
    EXPECT_EQ(again.text, nullptr) << "the reader holds this version's text already";
    EXPECT_EQ(read(first.version + 1000).text, first.text) << "another version gets the text";
  }
  const auto five = store->set("playlists", 5);
  EXPECT_EQ(read().version, five);
  store->erase("playlists");
  const auto gone = read(seen.back());
  EXPECT_FALSE(gone.exists);
  EXPECT_EQ(gone.version, 0u);
  EXPECT_EQ(gone.text, nullptr);
  auto other = stores.open("other.json", false);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), other->set("playlists", 1)), 0)
      << "versions are never shared between stores";
}

// Counts are UTF-16 code units, as the page counts them; the text is UTF-8.
TEST(TextChange, CountsCodeUnitsAndNeverCutsACharacter) {
  const std::string held = "\"a\u00e9\u20ac\U0001F600z\""; // "aé€😀z": 1+2+3+4+1 bytes inside quotes
  struct Case {
    std::uint64_t prefix, suffix;
    std::string middle;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {0, 0, "1", "1"},
      {1, 1, "b", "\"b\""},
      {3, 4, "-", "\"a\u00e9-\U0001F600z\""},
      {4, 0, "\"", "\"a\u00e9\u20ac\""},
      {0, 4, "\"", "\"\U0001F600z\""},
      {8, 0, "", held},
      {0, 8, "", held},
      {5, 0, "", std::nullopt}, // between the two halves of 😀
      {0, 3, "", std::nullopt}, // the same from the end
      {9, 0, "", std::nullopt}, // past the end
      {0, 9, "", std::nullopt},
      {7, 2, "", std::nullopt}, // the kept ends overlap
  };
  for (const auto &c : cases)
    EXPECT_EQ(apply_text_change(held, {1, c.prefix, c.suffix, c.middle}), c.expected)
        << c.prefix << " " << c.suffix;

  // Long runs of ASCII are counted eight bytes at a time, up to the character after them.
  const std::string a(20, 'a'), b(20, 'b');
  const std::string run = "\"" + a + "\U0001F600" + b + "\"";
  const Case runs[] = {
      {21, 0, "", "\"" + a},
      {22, 0, "", std::nullopt},
      {23, 0, "", "\"" + a + "\U0001F600"},
      {0, 21, "", b + "\""},
      {0, 22, "", std::nullopt},
      {0, 23, "", "\U0001F600" + b + "\""},
      {21, 21, "-", "\"" + a + "-" + b + "\""},
      {44, 0, "", run},
      {45, 0, "", std::nullopt},
  };
  for (const auto &c : runs)
    EXPECT_EQ(apply_text_change(run, {1, c.prefix, c.suffix, c.middle}), c.expected)
        << c.prefix << " " << c.suffix;
}

// A change is made from the text the store handed out; the new text is kept as it came, so the
// changer's next counts are of exactly the text it holds. What cannot be applied leaves the store
// as it was.
TEST_F(StoreTest, AChangeAppliesToTheTextItWasReadAsOrIsRefused) {
  auto store = stores.open("app-data.json", false);
  store->set("playlists", nlohmann::json::array({{{"id", "PL1"}, {"unread", 1}}}));
  auto read = [&] {
    KeyRead got;
    store->read_text("playlists", std::nullopt, [&](KeyRead r) { got = std::move(r); });
    return got;
  };
  const auto before = read();
  ASSERT_EQ(*before.text, R"([{"id":"PL1","unread":1}])");
  auto change = [&](TextChange c) {
    std::optional<Result<std::uint64_t>> answer;
    store->change("playlists", std::move(c), [&](Result<std::uint64_t> r) { answer = r; });
    EXPECT_TRUE(answer) << "answered";
    return answer.value_or(Error{"unanswered"});
  };
  auto refusal = [](const Result<std::uint64_t> &r) { return r ? "" : r.error().message; };

  // A text as the store writes its own is kept as the value; its tree is read only when asked for.
  const auto written = change({before.version, 22, 2, "2"});
  ASSERT_TRUE(written) << refusal(written);
  const auto canonical = read();
  EXPECT_EQ(*canonical.text, R"([{"id":"PL1","unread":2}])");
  EXPECT_EQ(store->get("playlists"), nlohmann::json::parse(*canonical.text));
  EXPECT_EQ(store->values(), std::vector{nlohmann::json::parse(*canonical.text)});
  store->save();
  EXPECT_EQ(read_file(file()), (nlohmann::json{{"playlists", *store->get("playlists")}}.dump(2)));

  // Member order and number forms the store would write otherwise stay as the changer wrote them.
  const auto done = change({canonical.version, 22, 2, "0.000001,\"note\":\"\u00e9\""});
  ASSERT_TRUE(done) << refusal(done);
  const auto after = read();
  EXPECT_EQ(after.version, *done);
  EXPECT_NE(after.version, canonical.version);
  EXPECT_EQ(*after.text, "[{\"id\":\"PL1\",\"unread\":0.000001,\"note\":\"\u00e9\"}]");
  EXPECT_EQ(store->get("playlists"), nlohmann::json::parse(*after.text));
  // The file lays the value out as the store writes it: members in name order, its own numbers.
  store->save();
  EXPECT_EQ(read_file(file()), (nlohmann::json{{"playlists", *store->get("playlists")}}.dump(2)));

  struct Case {
    TextChange change;
    const char *refusal;
  };
  const Case cases[] = {
      {{canonical.version, 1, 1, "[]"}, changed_since_read}, // made from an older text
      {{after.version + 1000, 0, 0, "1"}, changed_since_read},
      {{after.version, 1000, 0, ""}, change_does_not_fit},
      {{after.version, 1, 1, "{"}, change_not_json},
      {{after.version, 1, 1, "\"\\ud800\""}, change_not_json}, // a lone surrogate
  };
  for (const auto &c : cases) {
    EXPECT_EQ(refusal(change(c.change)), c.refusal) << c.change.middle;
    const auto now = read();
    EXPECT_EQ(now.version, after.version);
    EXPECT_EQ(now.text, after.text);
  }

  // A value whose text was never handed out cannot be changed by counts.
  const auto small = store->set("theme", "dark");
  std::optional<Result<std::uint64_t>> theme;
  store->change("theme", {small, 0, 0, "1"}, [&](Result<std::uint64_t> r) { theme = r; });
  ASSERT_TRUE(theme);
  EXPECT_EQ(refusal(*theme), changed_since_read);
}

// A reader that holds the text a small change was made from is sent that change alone; every
// other reader, and every reader after a larger change or a whole write, gets the text.
TEST_F(StoreTest, AReaderOfTheTextAChangeWasMadeFromGetsTheChange) {
  auto store = stores.open("app-data.json", false);
  store->set("playlists",
             nlohmann::json::array({{{"id", "PL1"}, {"title", std::string(40, 'a')}}}));
  auto read = [&](std::optional<std::uint64_t> known) {
    KeyRead got;
    store->read_text("playlists", known, [&](KeyRead r) { got = std::move(r); });
    return got;
  };
  auto change = [&](TextChange c) {
    std::optional<Result<std::uint64_t>> answer;
    store->change("playlists", std::move(c), [&](Result<std::uint64_t> r) { answer = r; });
    EXPECT_TRUE(answer && *answer) << "applied";
    return answer && *answer ? **answer : 0;
  };
  // Each write, then what a reader holding each earlier version gets.
  std::vector<std::uint64_t> versions{read(std::nullopt).version};
  struct Step {
    const char *what;
    std::optional<TextChange> change; // made from the version before; none: a whole write
    bool sent;                        // to a reader of the version before, instead of the text
  };
  const Step steps[] = {
      {"a small change", TextChange{0, 22, 2, "b\""}, true},
      {"another", TextChange{0, 22, 2, "c\""}, true},
      {"a change of most of the text",
       TextChange{0, 0, 0, R"([{"id":"PL2","title":"x"},{"id":"P"}])"}, false},
      {"a whole write", std::nullopt, false},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.what);
    std::optional<TextChange> made = step.change;
    if (made)
      made->base = versions.back();
    const auto version = made ? change(*made) : store->set("playlists", nlohmann::json::array({1}));
    const auto text = read(std::nullopt).text;
    ASSERT_TRUE(text);
    for (std::size_t k = 0; k < versions.size(); k++) {
      const auto got = read(versions[k]);
      EXPECT_EQ(got.version, version);
      if (!(step.sent && k + 1 == versions.size())) {
        EXPECT_EQ(got.change, nullptr) << "reader of version " << k;
        EXPECT_EQ(got.text, text);
        continue;
      }
      ASSERT_TRUE(got.change);
      EXPECT_EQ(got.text, nullptr);
      EXPECT_EQ(got.change->base, made->base);
      EXPECT_EQ(got.change->prefix, made->prefix);
      EXPECT_EQ(got.change->suffix, made->suffix);
      EXPECT_EQ(got.change->middle, made->middle);
    }
    versions.push_back(version);
  }
}

TEST_F(StoreTest, SaveWritesAtOnceAndEndsTheWait) {
  auto store = stores.open("app-data.json", true);
  store->set("playlists", nlohmann::json::array({{{"id", "PL1"}}}));
  store->save();
  EXPECT_TRUE(std::filesystem::exists(file()));
  clock.advance(1s);
  EXPECT_EQ(writes, 0) << "the waiting write was dropped";
}

TEST_F(StoreTest, ExitWritesWhatIsStillWaitingAndAnUnchangedStoreToo) {
  auto store = stores.open("app-data.json", true);
  auto other = stores.open("other.json", false);
  store->set("theme", "dark");
  clock.advance(50ms);
  stores.save_all();
  EXPECT_EQ(read_file(file()), "{\n  \"theme\": \"dark\"\n}");
  EXPECT_EQ(read_file(file().parent_path() / "other.json"), "{}");
  clock.advance(1s);
  EXPECT_EQ(writes, 0);
}

TEST_F(StoreTest, FilesArePrivateAndTheirDirectoriesAreCreated) {
  auto store = stores.open("app-data.json", false);
  store->save();
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, TheLayoutMatchesTheStoreFileFormat) {
  auto store = stores.open("app-data.json", false);
  nlohmann::json video = {{"title", "Caf\xc3\xa9 \"live\" \\ \x01"},
                          {"thumbnail", "https://i.example/vi/a/hq.jpg"},
                          {"id", "a"},
                          {"duration", "Live"}};
  store->set("playlists", nlohmann::json::array({{{"unreadCount", 0},
                                                  {"title", "Mix \xf0\x9f\x8e\xb5"},
                                                  {"lastUpdated", 1700000000123},
                                                  {"items", nlohmann::json::array({video})},
                                                  {"id", "PL1"}}}));
  store->set("channels", nlohmann::json::array());
  store->set("bookmarks", nlohmann::json::array({{"a", {{"createdAt", 1700000000000}}}}));
  store->set(
      "starred",
      nlohmann::json::array(
          {{{"PL1", {{"type", "playlist"}, {"title", "Mix"}, {"createdAt", 1700000000001}}}}}));
  store->set("theme", "system");
  store->set("empty", nlohmann::json::object());
  store->save();
  EXPECT_EQ(read_file(file()),
            read_file(std::filesystem::path(FIXTURES_DIR) / "app-data.golden.json"));
}

TEST_F(StoreTest, ADamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
  const std::string damaged[] = {"not json", "{\"playlists\": [", "[1, 2]", "", "\"text\""};
  for (const auto &text : damaged) {
    TempDir here;
    StoreCollection fresh(here.path(), clock, [](auto task) { task(); });
    write_file(here.path() / "app-data.json", text);

    auto store = fresh.open("app-data.json", false);
    EXPECT_EQ(store->length(), 0u) << text;
    store->set("theme", "dark");
    store->save();

    auto names = names_in(here.path());
    ASSERT_EQ(names.size(), 2u) << text;
    EXPECT_EQ(names[0], "app-data.json");
    EXPECT_TRUE(names[1].starts_with("app-data.json.damaged-")) << names[1];
    EXPECT_EQ(read_file(here.path() / names[1]), text) << "the damaged bytes are kept as they were";
  }
}

TEST_F(StoreTest, AnExistingFileIsReadWhateverItsMemberOrder) {
  std::filesystem::create_directories(file().parent_path());
  write_file(file(), R"({"theme":"dark","unknown":{"b":1,"a":2},"channels":[]})");
  auto store = stores.open("app-data.json", false);
  EXPECT_EQ(store->get("theme"), "dark");
  EXPECT_EQ(store->keys(), (std::vector<std::string>{"channels", "theme", "unknown"}));
  store->save();
  EXPECT_NE(read_file(file()).find("\"unknown\": {\n    \"a\": 2,\n    \"b\": 1\n  }"),
            std::string::npos)
      << "members of other names are carried along";
}

TEST_F(StoreTest, NamesOutsideTheDataDirectoryAreRefused) {
  const std::string refused[] = {
      "", ".", "..", "../app-data.json", "a/b.json", "/tmp/x.json", std::string("a\0b", 3)};
  for (const auto &name : refused) {
    EXPECT_THROW(stores.open(name, true), std::invalid_argument) << name;
    EXPECT_TRUE(check_store_name(name)) << name;
  }
  EXPECT_FALSE(check_store_name("app-data.json"));
  EXPECT_FALSE(check_store_name("..settings.json"));
}

// RLIMIT_FSIZE makes writes fail even for root, which ignores file modes.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
  }

private:
  rlimit old_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(StoreTest, AFailedWriteKeepsTheOldFileAndTheNextWriteCatchesUp) {
  auto store = stores.open("app-data.json", true);
  store->set("theme", "dark");
  store->save();
  const std::string before = read_file(file());
  {
    FileSizeLimit limit(64);
    store->set("playlists", std::string(1000, 'x'));
    EXPECT_THROW(store->save(), std::system_error);
    store->set("channels", std::string(1000, 'y'));
    clock.advance(100ms); // the background write fails without a word
  }
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(names_in(file().parent_path()), std::vector<std::string>{"app-data.json"})
      << "no temporary file is left behind";

  store->set("theme", "light");
  clock.advance(100ms);
  auto written = nlohmann::json::parse(read_file(file()));
  EXPECT_EQ(written["playlists"], std::string(1000, 'x'));
  EXPECT_EQ(written["channels"], std::string(1000, 'y'));
  EXPECT_EQ(written["theme"], "light");
}

// A file of several mebibytes is written in pieces as it is laid out; it reads as one dump, and a
// write that fails after some pieces went out leaves the old file whole.
TEST_F(StoreTest, ALargeFileIsWrittenInPiecesAndAFailureMidwayKeepsTheOldOne) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 40000; ++i)
    items.push_back({{"id", std::to_string(i)}, {"title", "caf\u00e9, [\u2028] \"x\""}});
  auto store = stores.open("app-data.json", false);
  store->set("playlists", items);
  store->set("theme", "dark");
  store->save();
  const std::string before = read_file(file());
  EXPECT_EQ(before, (nlohmann::json{{"playlists", items}, {"theme", "dark"}}.dump(2)));
  ASSERT_GT(before.size(), 2u << 20);

  items.push_back("one more");
  store->set("playlists", items);
  {
    FileSizeLimit limit(2 << 20);
    EXPECT_THROW(store->save(), std::system_error);
  }
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(names_in(file().parent_path()), std::vector<std::string>{"app-data.json"})
      << "no temporary file is left behind";
}

TEST_F(StoreTest, ReloadReadsTheFileAgain) {
  auto store = stores.open("app-data.json", false);
  store->set("theme", "dark");
  store->save();
  store->set("theme", "light");
  store->reload();
  EXPECT_EQ(store->get("theme"), "dark");
}

TEST_F(StoreTest, StaleTemporariesOfItsOwnPatternGoWhenTheStoreOpens) {
  const auto dir = file().parent_path();
  std::filesystem::create_directories(dir);
  write_file(file(), R"({"theme":"dark"})");
  const std::string ours[] = {".app-data.json.tmp-Ab12Cd", ".app-data.json.tmp-zzzzzz"};
  const std::string others[] = {".app-data.json.tmp-Ab12C",       // not six characters
                                ".app-data.json.tmp-Ab12Cd.keep", // something after them
                                ".app-data.json.tmp-Ab_2Cd",      // not letters and digits
                                "app-data.json.tmp-Ab12Cd",       // no leading dot
                                ".settings.json.tmp-Ab12Cd", // another store's, left to that store
                                ".app-data.json.damaged-1700000000"};
  for (const auto &name : ours)
    write_file(dir / name, "{\"theme\":\"li");
  for (const auto &name : others)
    write_file(dir / name, "kept");
  std::filesystem::create_directory(dir / ".app-data.json.tmp-Dir123");
  std::filesystem::create_symlink(file(), dir / ".app-data.json.tmp-Lnk123");

  auto store = stores.open("app-data.json", false);
  EXPECT_EQ(store->get("theme"), "dark");
  std::vector<std::string> expected(std::begin(others), std::end(others));
  expected.insert(expected.end(),
                  {".app-data.json.tmp-Dir123", ".app-data.json.tmp-Lnk123", "app-data.json"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir), expected);
}

TEST_F(StoreTest, AnythingButARegularFileInItsPlaceIsRefusedAtOnce) {
  struct Case {
    const char *kind;
    std::function<void(const std::filesystem::path &)> make;
  };
  const Case cases[] = {
      {"directory", [](const auto &p) { std::filesystem::create_directory(p); }},
      {"FIFO", [](const auto &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"FIFO",
       [](const auto &p) { // reached through a link
         ASSERT_EQ(::mkfifo((p.string() + ".fifo").c_str(), 0600), 0);
         std::filesystem::create_symlink(p.string() + ".fifo", p);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir here;
    const auto path = here.path() / "app-data.json";
    c.make(path);
    StoreCollection fresh(here.path(), clock, [](auto task) { task(); });

    std::promise<std::string> refusal;
    auto refused = refusal.get_future();
    std::thread opener([&] {
      try {
        fresh.open("app-data.json", true);
        refusal.set_value("");
      } catch (const std::system_error &e) {
        refusal.set_value(e.what());
      }
    });
    if (refused.wait_for(5s) != std::future_status::ready) {
      // Let a reader stuck on the FIFO go, so the failure is reported instead of hanging.
      ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
      opener.join();
      FAIL() << "opening waited on the " << c.kind;
    }
    opener.join();
    const std::string text = refused.get();
    EXPECT_NE(text.find(path.string()), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("it is a ") + c.kind + ", not a regular file"),
              std::string::npos)
        << text;
    EXPECT_FALSE(fresh.find("app-data.json"));
    fresh.save_all(); // the exit has nothing to write and does not wait
    EXPECT_FALSE(std::filesystem::is_regular_file(path)) << "what stands there is left alone";
  }
}

} // namespace
} // namespace shell::plugins::store
