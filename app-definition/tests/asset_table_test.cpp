/*
 * Checks that a table of Brotli streams returns file contents exactly, returns nothing for keys it
 * lacks or streams that do not match their record, and lists script hashes in order. The fixture
 * compresses its contents at run time and derives damaged streams from the good ones. Table
 * entries only view the fixture's strings, so the members must stay declared in this order:
 * strings, entries, the combined data, then the table.
 */
#include "asset_table.hpp"

#include <atomic>
#include <string>
#include <thread>

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace {

using pelmora::app_definition::BrotliAssetTable;
using pelmora::app_definition::EmbeddedFiles;
using pelmora::app_definition::PageScriptHashes;
using pelmora::app_definition::StoredFile;

// `size` goes in as the capacity of `out`, the encoder's worst-case bound, and comes back as the
// real stream length, to which `out` is then cut.
std::string compress(const std::string &content, int quality = 11) {
  std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, content.size(),
                                    reinterpret_cast<const std::uint8_t *>(content.data()), &size,
                                    reinterpret_cast<std::uint8_t *>(out.data())));
  out.resize(size);
  return out;
}

// Returns a view, not a copy, so the string must outlive every entry built from it.
std::span<const unsigned char> bytes(const std::string &s) {
  return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

std::string text(const std::vector<std::uint8_t> &v) { return {v.begin(), v.end()}; }

// A small table shaped like the generated one, including streams that must not decode.
class BrotliAssetTableTest : public ::testing::Test {
protected:
  const std::string page = "<!doctype html><div id=\"root\"></div>";
  const std::string script = std::string(5000, 'x') + "console.log('end')";
  const std::string good_page = compress(page);
  const std::string good_script = compress(script);
  const std::string empty = compress("");
  // Skips the first two bytes, then changes every third one. XOR with a nonzero mask alters each
  // byte it touches, so the stream surely differs from the good one.
  const std::string corrupted = [this] {
    std::string s = compress(script);
    for (std::size_t i = 2; i < s.size(); i += 3)
      s[i] = static_cast<char>(s[i] ^ 0x5A);
    return s;
  }();
  // Decoding runs out of input before the stream ends.
  const std::string truncated = good_script.substr(0, good_script.size() - 4);
  // The stream itself is whole and yields the recorded size, so only noticing the unread tail can
  // tell it from the good page.
  const std::string padded = good_page + "tail";

  // Entries stand in ascending key order. "/short-record.js" pairs a good stream with a size one
  // byte too small, so a valid stream alone is not enough to be served.
  std::vector<StoredFile> files{
      {"/assets/app.js", bytes(good_script), script.size()},
      {"/corrupted.js", bytes(corrupted), script.size()},
      {"/empty.txt", bytes(empty), 0},
      {"/index.html", bytes(good_page), page.size()},
      {"/padded.html", bytes(padded), page.size()},
      {"/short-record.js", bytes(good_script), script.size() - 1},
      {"/truncated.js", bytes(truncated), script.size()},
  };
  std::vector<std::string_view> global{"'sha256-G'"};
  std::vector<std::string_view> index_hashes{"'sha256-P1'", "'sha256-P2'"};
  std::vector<PageScriptHashes> pages{{"/index.html", index_hashes}};
  EmbeddedFiles data{files, global, pages};
  BrotliAssetTable table{data};
};

TEST_F(BrotliAssetTableTest, DecodesPresentKeysExactly) {
  EXPECT_EQ(text(*table.get("/index.html")), page);
  EXPECT_EQ(text(*table.get("/assets/app.js")), script);
  auto empty_file = table.get("/empty.txt");
  ASSERT_TRUE(empty_file.has_value());
  EXPECT_TRUE(empty_file->empty());
  // Each call decodes afresh into its own buffer.
  auto a = table.get("/index.html");
  auto b = table.get("/index.html");
  // Both results are alive here, so different addresses prove separate buffers.
  EXPECT_NE(a->data(), b->data());
}

TEST_F(BrotliAssetTableTest, GivesNothingForAbsentOrUndecodableFiles) {
  // The first seven keys are near misses of real ones (no slash, other case, cut short, trailing
  // slash, a directory, empty), which shows that lookup is by exact key. The last four exist but
  // must not decode.
  for (const char *key :
       {"/missing", "index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "/assets", "",
        "/corrupted.js", "/truncated.js", "/padded.html", "/short-record.js"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(table.get(key).has_value());
  }
}

// Decoders keep their working memory per thread from one lookup to the next: files of every size,
// larger than what is kept included, and streams that fail half-way, decoded in turn on several
// threads at once, still give every file exactly.
TEST_F(BrotliAssetTableTest, LookupsInTurnOnSeveralThreadsStayExact) {
  // Three MiB of pseudo-random letters, the same on each run because the seed is fixed. Unsigned
  // overflow in the generator wraps, which is well defined, and the top byte chooses the letter.
  // Such text compresses poorly, so the stream stays large too.
  std::string large(3 << 20, '\0');
  std::uint32_t seed = 12345;
  for (char &c : large) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (seed >> 24) % 26);
  }
  const std::string good_large = compress(large, 5);
  std::vector<StoredFile> mixed = files; // kept in key order
  // Position 1 lies between "/assets/app.js" and "/corrupted.js", which keeps the keys sorted.
  mixed.insert(mixed.begin() + 1, {"/assets/large.js", bytes(good_large), large.size()});
  const EmbeddedFiles mixed_data{mixed, global, pages};
  const BrotliAssetTable mixed_table{mixed_data};

  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  // `t` is captured by value because the loop goes on changing it. The rest is captured by
  // reference, which holds because the threads are joined before the locals go away.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        // Even threads start round 0 with the large file while odd ones end it with the large
        // file, and they swap each round. Large and small lookups thus both follow and overlap
        // each other.
        const bool large_first = (round + t) % 2 == 0;
        if (large_first && text(*mixed_table.get("/assets/large.js")) != large)
          ++wrong;
        if (text(*mixed_table.get("/assets/app.js")) != script)
          ++wrong;
        // Failed decodes sit between good ones, so state left behind by a failure would show up in
        // the page read next.
        if (mixed_table.get("/corrupted.js") || mixed_table.get("/truncated.js"))
          ++wrong;
        if (text(*mixed_table.get("/index.html")) != page)
          ++wrong;
        if (!large_first && text(*mixed_table.get("/assets/large.js")) != large)
          ++wrong;
      }
    });
  for (auto &thread : threads)
    thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(BrotliAssetTableTest, HashesAreGlobalThenThePagesOwn) {
  auto hashes = table.csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 3u);
  EXPECT_EQ(hashes[0].source, "'sha256-G'");
  EXPECT_EQ(hashes[1].source, "'sha256-P1'");
  EXPECT_EQ(hashes[2].source, "'sha256-P2'");
  for (const auto &h : hashes)
    EXPECT_EQ(h.kind, shell::CspHash::Kind::script);

  // This file has no entry in `pages`, so only the global hash remains.
  auto other = table.csp_hashes("/padded.html");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].source, "'sha256-G'");
}

} // namespace
