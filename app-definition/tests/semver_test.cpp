/*
 * Runs parse_semver over one table of texts that must give exact fields and one of texts that must
 * give an error.
 */
#include "semver.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ParseSemver, AcceptsValidVersions) {
  struct Case {
    const char *text;
    shell::SemVer expected;
  };
  // Build parts may keep leading zeros ("007"), while the numeric pre-release part "01" is refused
  // below. 18446744073709551615 is 2^64 - 1, the largest 64-bit value.
  const Case cases[] = {
      {"0.6.2", {0, 6, 2, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-x-y.0", {1, 0, 0, "x-y.0", ""}},
      {"1.0.0+build.007", {1, 0, 0, "", "build.007"}},
      {"1.0.0-rc.1+sha.5114f85", {1, 0, 0, "rc.1", "sha.5114f85"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    auto v = pelmora::app_definition::parse_semver(c.text);
    // Stops the test here on an error, so value() is not read from a failed result.
    ASSERT_TRUE(v.ok()) << v.error().message;
    EXPECT_EQ(v.value(), c.expected);
  }
}

TEST(ParseSemver, RefusesMalformedVersions) {
  // The last text is 2^64, which must be refused and not wrap to 0.
  for (const char *text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3",
                           "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", " 1.2.3",
                           "1.2.3 ", "-1.2.3", "1.2.x", "18446744073709551616.0.0"}) {
    SCOPED_TRACE(text);
    auto v = pelmora::app_definition::parse_semver(text);
    EXPECT_FALSE(v.ok());
  }
}

} // namespace
