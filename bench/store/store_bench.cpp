// The page's store with a library of 100,000 videos: one read and one write as the page makes them
// (the call through the shell's dispatch and back), one file save with fsync, next to parsing and
// serialising the same JSON alone.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/builder.hpp"
#include "shell/capabilities.hpp"
#include "shell/headless.hpp"
#include "shell/plugins.hpp"
#include "shell/window.hpp"

namespace {

using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

// 200 collections of 500 videos make the 100,000 entries.
constexpr int collections = 200;
constexpr int videos_per_collection = 500;

std::string random_id(std::mt19937 &rng, std::size_t length) {
  // Holds exactly 64 characters, so the index rng() % 64 below stays in range; changing the
  // alphabet means changing that number.
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string id(length, 'x');
  for (auto &c : id)
    c = alphabet[rng() % 64];
  return id;
}

std::string random_title(std::mt19937 &rng) {
  static const char *words[] = {"Live",  "Session", "Official",    "Video", "Remix", "Part",
                                "Guide", "Review",  "Caf\xc3\xa9", "2024",  "Full",  "Album"};
  std::string title;
  // Gives 4 to 11 words. One of the words holds a two-byte UTF-8 character, so the JSON text is
  // not pure ASCII.
  const int count = 4 + static_cast<int>(rng() % 8);
  for (int i = 0; i < count; ++i) {
    if (i)
      title += ' ';
    title += words[rng() % 12];
  }
  return title;
}

json library(std::mt19937 &rng) {
  json playlists = json::array();
  for (int c = 0; c < collections; ++c) {
    json items = json::array();
    for (int v = 0; v < videos_per_collection; ++v) {
      const std::string id = random_id(rng, 11);
      // Nested pairs whose first element is a string become a JSON object. The seconds run from 10
      // to 59, so they have two digits without padding, as in "7:42".
      items.push_back(
          {{"id", id},
           {"title", random_title(rng)},
           {"thumbnail", "https://i.ytimg.com/vi/" + id + "/hqdefault.jpg"},
           {"duration", std::to_string(1 + rng() % 59) + ":" + std::to_string(10 + rng() % 50)}});
    }
    playlists.push_back({{"id", "PL" + random_id(rng, 32)},
                         {"title", random_title(rng)},
                         {"items", std::move(items)},
                         {"unreadCount", 0},
                         {"lastUpdated", 1700000000000 + c}});
  }
  return playlists;
}

// Runs the work the given number of times and takes the middle of the sorted times, so one slow
// run does not shift the result. With 7 runs that is ms[3], the fourth; an even count would take
// the upper of the two middle values. The count must be at least 1, since the vector is indexed
// without a check.
double median_ms(int runs, const std::function<void()> &once) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = clock_type::now();
    once();
    ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

} // namespace

int main() {
  // The process id keeps runs at the same time apart. The environment is changed before the
  // builder and application exist, so anything they look up through these variables leads into
  // this directory.
  const auto home =
      std::filesystem::temp_directory_path() / ("store-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

  // The fixed seed gives the same library on every run, so figures from different runs can be
  // compared.
  std::mt19937 rng(42);
  const json playlists = library(rng);
  const std::string text = playlists.dump();

  auto backend_owner = std::make_unique<shell::headless::HeadlessBackend>();
  // Taken before ownership moves into the builder, because the benchmark goes on driving the
  // backend directly.
  auto *backend = backend_owner.get();
  shell::Builder builder(std::move(backend_owner));
  builder.plugin(shell::plugins::make_store_plugin());
  auto grants = std::make_shared<shell::Grants>();
  // Covers the four operations called below, for the window "main" alone; a further operation in
  // the benchmark needs its own entry here.
  for (const char *op : {"store:load", "store:get", "store:set", "store:save"})
    grants->grants[op].push_back(
        shell::GrantEntry{shell::EmbeddedContext{}, {"main"}, {}, std::nullopt});
  shell::Definition definition;
  definition.product_name = "Bench";
  definition.identifier = "com.example.bench";
  definition.windows = {shell::WindowConfig{}};
  definition.grants = grants;
  auto built = builder.build(std::move(definition));
  if (!built) {
    std::fprintf(stderr, "build failed: %s\n", built.error().message.c_str());
    return 1;
  }
  auto application = std::move(built.value());
  application->launch();
  backend->pump();
  auto &page = *backend->webview("main");

  std::int64_t next_id = 1;
  // One call as the page makes it: its JSON text in, the reply parsed as the page would.
  auto call = [&](const std::string &op, const std::string &args_text) {
    const auto id = next_id++;
    // Calls run strictly one at a time. Clearing old replies first means that a non-empty list
    // signals an answer to this call, and back() is that answer; the id is not compared. args_text
    // is pasted in unescaped, so it must already be valid JSON.
    page.delivered.clear();
    page.post_message("{\"id\":" + std::to_string(id) + ",\"op\":\"" + op +
                      "\",\"args\":" + args_text + "}");
    backend->pump_until([&] { return !page.delivered.empty(); }, std::chrono::minutes(1));
    // No reply within the minute, a reply without "ok" and a reply with "ok" false all end the
    // program with status 1.
    if (page.delivered.empty() || !page.delivered.back().value("ok", false)) {
      std::fprintf(stderr, "%s failed\n", op.c_str());
      std::exit(1);
    }
    return page.delivered.back()["value"];
  };

  // The number returned here names the loaded store in every later call.
  const auto rid = call("store:load", R"({"path":"app-data.json","autoSave":true})").get<int>();
  const std::string rid_text = std::to_string(rid);
  // Fills the store before anything is timed, so that the first store:get already returns the
  // whole library.
  call("store:set", "{\"rid\":" + rid_text + ",\"key\":\"playlists\",\"value\":" + text + "}");

  const int runs = 7;
  std::size_t sink = 0; // keeps the work from being optimised away
  const double parse = median_ms(runs, [&] { sink += json::parse(text).size(); });
  const double dump = median_ms(runs, [&] { sink += playlists.dump().size(); });
  // One parse plus one serialisation of the library is the yardstick: the three figures below are
  // divided by it. With a parse of 300 ms and a dump of 100 ms, a read of 800 ms would print as
  // 2.00x.
  const double floor = parse + dump;
  const double read = median_ms(
      runs, [&] { (void)call("store:get", "{\"rid\":" + rid_text + ",\"key\":\"playlists\"}"); });
  // Serialising is inside the timed work on purpose, since the page pays for it on each write;
  // store:get above sends only a short request.
  const double write = median_ms(runs, [&] {
    // The page serialises its value, then the store answers.
    const std::string value = playlists.dump();
    (void)call("store:set",
               "{\"rid\":" + rid_text + ",\"key\":\"playlists\",\"value\":" + value + "}");
  });
  const double save =
      median_ms(runs, [&] { (void)call("store:save", "{\"rid\":" + rid_text + "}"); });

  std::printf("library: %d collections x %d videos, %.1f MiB of JSON\n", collections,
              videos_per_collection, text.size() / (1024.0 * 1024.0));
  std::printf("floor: parse %.1f ms + serialise %.1f ms = %.1f ms\n", parse, dump, floor);
  std::printf("page read  (store:get round trip)  %8.1f ms  %5.2fx floor\n", read, read / floor);
  std::printf("page write (store:set round trip)  %8.1f ms  %5.2fx floor\n", write, write / floor);
  std::printf("file save with fsync (store:save)  %8.1f ms  %5.2fx floor\n", save, save / floor);

  // Printing the sum makes it visible output, so the timed parse and dump results count as used.
  std::printf("(checksum %zu)\n", sink);
  // The application goes first, while its home still exists, so nothing it does on the way out can
  // touch a removed directory. backend and page must not be used after this.
  application.reset();
  std::filesystem::remove_all(home);
  return 0;
}
