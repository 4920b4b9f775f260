// The table the build generated from the real front end, checked against the files it came from.

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <sodium.h>

#include "asset_table.hpp"
#include "definition.hpp"
#include "embedded_files.hpp"
#include "hash_source.hpp"

namespace fs = std::filesystem;

namespace {

using pelmora::app_definition::testing::hash_source;

// Read when the test runs, so it must still hold the output from which the table was generated.
const fs::path dist = PELMORA_WEB_DIST;

// A file that cannot be opened reads as an empty string, without an error.
std::string read(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits on runs of whitespace, so leading or doubled spaces yield no empty words.
std::vector<std::string> words(const std::string &directive) {
  std::vector<std::string> out;
  std::istringstream in(directive);
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

// Returns the whole directive, name and leading space included, or "" if there is none. Comparing
// the entire first word keeps "script-src" from matching a longer name such as "script-src-elem".
std::string directive(const std::string &header, const std::string &name) {
  std::istringstream in(header);
  for (std::string piece; std::getline(in, piece, ';');) {
    auto w = words(piece);
    if (!w.empty() && w[0] == name)
      return piece;
  }
  return {};
}

TEST(EmbeddedTable, HoldsEveryBuiltFileByteForByte) {
  pelmora::app_definition::BrotliAssetTable table(pelmora::app_definition::embedded_files());
  std::set<std::string> keys;
  for (const auto &entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file())
      continue;
    // Keys use forward slashes and start with one: assets/a.js under `dist` becomes
    // "/assets/a.js".
    std::string key = "/" + entry.path().lexically_relative(dist).generic_string();
    keys.insert(key);
    SCOPED_TRACE(key);
    auto content = table.get(key);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(std::string(content->begin(), content->end()), read(entry.path()));
  }
  EXPECT_TRUE(keys.contains("/index.html"));
  // The loop proved that each built file is in the table. Comparing the key sets also proves that
  // the table holds nothing else.
  std::set<std::string> stored;
  for (const auto &f : pelmora::app_definition::embedded_files().files)
    stored.emplace(f.key);
  EXPECT_EQ(stored, keys);
}

TEST(EmbeddedTable, ServedPagePolicyAllowsEveryScriptOfThePage) {
  ASSERT_GE(sodium_init(), 0);
  const shell::Definition def = pelmora::app_definition::build();
  const std::string html = read(dist / "index.html");

  // Expected from the page itself: the module scripts' files globally, then one hash per
  // script element's text.
  std::vector<std::string> global, page;
  // Group 1 is the attributes and group 2 the element's text. [\s\S] is used because '.' stops at
  // line breaks, and the lazy *? ends at the nearest closing tag instead of the page's last one.
  const std::regex script(R"(<script([^>]*)>([\s\S]*?)</script>)", std::regex::icase);
  const std::regex src(R"re(src="([^"]+)")re");
  for (std::sregex_iterator it(html.begin(), html.end(), script), end; it != end; ++it) {
    std::string attributes = (*it)[1];
    std::smatch m;
    if (attributes.find("type=\"module\"") != std::string::npos &&
        std::regex_search(attributes, m, src)) {
      // The leading slash has to go, since joining `dist` with an absolute path would discard
      // `dist`: "/assets/a.js" becomes "assets/a.js".
      global.push_back(hash_source(read(dist / m[1].str().substr(1))));
    }
    // Added for scripts with a src as well; their text is usually empty but still counts as one
    // entry.
    page.push_back(hash_source((*it)[2].str()));
  }
  // Stops here if the expression found no module script, as the comparison below would then prove
  // little.
  ASSERT_FALSE(global.empty()) << "the page loads no module script";

  auto served = shell::serve_asset(*def.assets, *def.security.csp, "/");
  ASSERT_TRUE(served && served->content_security_policy);
  EXPECT_EQ(served->mime_type, "text/html");
  const auto script_src = words(directive(*served->content_security_policy, "script-src"));
  std::vector<std::string> hashes;
  for (const auto &w : script_src)
    if (w.starts_with("'sha256-"))
      hashes.push_back(w);
  // Comparing whole vectors checks order and repeats as well: global hashes first, then the page's
  // in document order.
  std::vector<std::string> expected = global;
  expected.insert(expected.end(), page.begin(), page.end());
  EXPECT_EQ(hashes, expected);
  // The built page has one external module script, so its element hash is that of "".
  EXPECT_EQ(page.back(), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // Browsers ignore 'unsafe-inline' in a directive that carries a hash, so a hash here would block
  // the page's inline styles.
  EXPECT_EQ(directive(*served->content_security_policy, "style-src").find("sha256"),
            std::string::npos);

  // Only the page is expected to carry a policy; its assets must come with the right type and
  // none.
  for (const auto &entry : fs::directory_iterator(dist / "assets")) {
    std::string path = "/assets/" + entry.path().filename().string();
    auto asset = shell::serve_asset(*def.assets, *def.security.csp, path);
    ASSERT_TRUE(asset);
    EXPECT_FALSE(asset->content_security_policy.has_value()) << path;
    if (path.ends_with(".js")) {
      EXPECT_EQ(asset->mime_type, "text/javascript");
    } else if (path.ends_with(".css")) {
      EXPECT_EQ(asset->mime_type, "text/css");
    }
  }
}

} // namespace
