/*
 * Feeds short HTML strings to scan_scripts and checks the type, src and text of each script
 * element found, in document order.
 */
#include "embed/script_scan.hpp"

#include <gtest/gtest.h>

namespace {

using pelmora::embed::scan_scripts;

TEST(ScanScripts, FindsScriptElementsWithTheirText) {
  auto scripts = scan_scripts(R"(<!doctype html><html><head>
    <script type="module" crossorigin src="/assets/index-Ab1.js"></script>
    <SCRIPT TYPE='text/javascript'>if (a < b) go("</div>")</SCRIPT >
    <script src=/bare.js defer></script>
    <script>
</script>
  </head></html>)");
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[0].type, "module");
  EXPECT_EQ(scripts[0].src, "/assets/index-Ab1.js");
  EXPECT_EQ(scripts[0].text, "");
  EXPECT_EQ(scripts[1].type, "text/javascript");
  // An inline script has no src value at all, so callers can tell it from an external script,
  // whose text is "" as in the first element.
  EXPECT_FALSE(scripts[1].src.has_value());
  EXPECT_EQ(scripts[1].text, R"(if (a < b) go("</div>"))");
  EXPECT_EQ(scripts[2].src, "/bare.js");
  EXPECT_EQ(scripts[3].text, "\n");
}

TEST(ScanScripts, IgnoresCommentsAndLookalikeTags) {
  auto scripts =
      scan_scripts("<!-- <script>commented()</script> --><scripts></scripts><noscript>x</noscript>"
                   "<link rel=\"stylesheet\" href=\"/a.css\"><script data-x=\">\">real()</script>");
  // The ">" inside the quoted data-x value must not end the start tag, or the text would begin
  // with the rest of that attribute.
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].text, "real()");
}

TEST(ScanScripts, StopsAtUnterminatedMarkup) {
  // The inputs break off inside a start tag, an element's text and a comment; each yields no
  // element rather than a partial one.
  EXPECT_TRUE(scan_scripts("<script src=\"/a.js\"").empty());
  EXPECT_TRUE(scan_scripts("<script>never closed").empty());
  EXPECT_TRUE(scan_scripts("<!-- <script></script>").empty());
}

} // namespace
