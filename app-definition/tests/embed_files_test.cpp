// The generator run on small front-end outputs: which files it keys, which hashes it records,
// and the outputs it refuses to embed.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sodium.h>

#include "hash_source.hpp"

namespace fs = std::filesystem;

namespace {

using pelmora::app_definition::testing::hash_source;

// Gives each test its own directory, named after the process and the test so that parallel runs do
// not collide. The generated source goes beside `dist` and not into it, so it never becomes part
// of the generator's input.
class EmbedFiles : public ::testing::Test {
protected:
  fs::path root =
      fs::temp_directory_path() / ("embed-files-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path dist = root / "dist";
  fs::path out = root / "embedded_files.cpp";

  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    // Clears what an interrupted run with the same process id may have left, so a file found at
    // `out` comes from this test.
    fs::remove_all(root);
    fs::create_directories(dist);
  }
  void TearDown() override { fs::remove_all(root); }

  // Binary mode keeps line ends as given, which matters because the hashes cover exact bytes. The
  // temporary stream closes at the end of its statement, so the content is on disk before run()
  // starts.
  void write(const std::string &rel, const std::string &content) {
    fs::create_directories((dist / rel).parent_path());
    std::ofstream(dist / rel, std::ios::binary) << content;
  }
  // Returns the raw status from std::system, of which the tests only ask whether it is zero. Error
  // output is dropped because refusals are expected here.
  int run() {
    std::string cmd = std::string("'") + EMBED_FILES_EXECUTABLE + "' '" + dist.string() + "' '" +
                      out.string() + "' 2>/dev/null";
    return std::system(cmd.c_str());
  }
  std::string generated() {
    std::ifstream in(out);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The text between `from` and the next "};" of the generated source.
  std::string section(const std::string &from) {
    // The result includes `from` but not the closing "};", and is empty when `from` does not
    // occur.
    std::string g = generated();
    auto start = g.find(from);
    if (start == std::string::npos)
      return {};
    return g.substr(start, g.find("};", start) - start);
  }
};

TEST_F(EmbedFiles, KeysFilesAndRecordsScriptHashes) {
  const std::string module = "export const x = 1;\n";
  const std::string inline_text = "\n  window.ready = true;\n";
  // Three kinds of script: a module of the page's own, whose "?v=1" is not part of the file name,
  // a module from another origin, and an inline one whose line breaks and spaces count towards its
  // hash.
  write("index.html", "<html><head>"
                      "<script type=\"module\" crossorigin src=\"./assets/main.js?v=1\"></script>"
                      "<script type=\"module\" src=\"https://cdn.example/x.js\"></script>"
                      "<script>" +
                          inline_text + "</script></head></html>");
  write("assets/main.js", module);
  write("assets/worker.js", "not loaded by the page");
  write("docs/page.html", "<script>docs()</script>");
  write("odd name \"q\".txt", "x");
  ASSERT_EQ(run(), 0);

  std::string files = section("constexpr StoredFile files[]");
  // A quote in a file name must appear as the octal escape \042. Octal escapes end after three
  // digits, so the text that follows cannot be absorbed.
  for (const char *key : {"\"/assets/main.js\"", "\"/assets/worker.js\"", "\"/docs/page.html\"",
                          "\"/index.html\"", "\"/odd name \\042q\\042.txt\""}) {
    EXPECT_NE(files.find(key), std::string::npos) << key;
  }
  // Only the page's own module script is allowed everywhere; another origin's is not hashed.
  EXPECT_EQ(section("global_hashes[]"), "global_hashes[] = {\"" + hash_source(module) + "\", ");
  // One hash per script element of each page, in order.
  std::string generated_text = generated();
  // The two scripts with a src have no text of their own, so each contributes the hash of "" ahead
  // of the inline one.
  EXPECT_NE(generated_text.find("\"" + hash_source("") + "\", \"" + hash_source("") + "\", \"" +
                                hash_source(inline_text) + "\""),
            std::string::npos);
  EXPECT_NE(generated_text.find("\"" + hash_source("docs()") + "\""), std::string::npos);
  EXPECT_NE(section("constexpr PageScriptHashes pages[]").find("\"/docs/page.html\""),
            std::string::npos);
}

TEST_F(EmbedFiles, RefusesOutputsItCannotServe) {
  // The cases build on each other: first a script without a page, then a page naming an absent
  // script, then no directory. After the first two, `out` must not exist, so a refusal leaves no
  // partial source behind.
  write("assets/main.js", "x");
  EXPECT_NE(run(), 0) << "no index.html";
  EXPECT_FALSE(fs::exists(out));

  write("index.html", "<script type=\"module\" src=\"/assets/gone.js\"></script>");
  EXPECT_NE(run(), 0) << "the page loads a script that was not built";
  EXPECT_FALSE(fs::exists(out));

  fs::remove_all(dist);
  EXPECT_NE(run(), 0) << "no built output at all";
}

} // namespace
