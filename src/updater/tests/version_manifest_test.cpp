// Release versions and their order; decoding the release manifest and its texts.

#include <gtest/gtest.h>

#include "updater/error.hpp"
#include "updater/manifest.hpp"
#include "updater/version.hpp"

namespace {

using namespace pelmora::updater;

// Parses a version that the test expects to be valid. ASSERT cannot be used in a function that
// returns a value, so a bad text records a failure and yields a default version, and the caller
// goes on.
shell::SemVer v(std::string_view text) {
  auto parsed = parse_release_version(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed.value() : shell::SemVer{};
}

// Each row is compared in both directions, so a comparison that is right one way round but not the
// other fails too.
TEST(VersionOrder, Table) {
  struct Case {
    const char *a, *b;
    int order; // sign of compare(a, b)
  };
  // Numbers compare by value, so 0.10.0 is above 0.9.0 and beta.2 below beta.11. A pre-release
  // ranks below its release, a number below a word, and a shorter identifier list below a longer
  // one that starts the same. Build metadata counts only when the rest is equal, which is why
  // 0.6.2-beta+9 stays below 0.6.2. 18446744073709551616 is one more than 64 bits can hold, so
  // build numbers must not be compared as 64-bit integers.
  const Case cases[] = {
      {"0.6.2", "0.6.2", 0},
      {"0.6.1", "0.6.2", -1},
      {"0.7.0", "0.6.2", 1},
      {"vvv0.7.0", "0.6.2", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.10.0", "0.9.0", 1},
      {"0.7.0-beta.1", "0.6.2", 1},
      {"0.6.2-beta", "0.6.2", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      // Build metadata breaks a tie.
      {"0.6.2+1", "0.6.2", 1},
      {"0.6.2+1", "0.6.2+2", -1},
      {"0.6.2+01", "0.6.2+1", 1},
      {"0.6.2+9", "0.6.2+a", -1},
      {"0.6.2+a", "0.6.2+b", -1},
      {"0.6.2+a", "0.6.2+a.1", -1},
      {"0.6.2+18446744073709551616", "0.6.2+18446744073709551615", 1},
      {"0.6.2-beta+9", "0.6.2", -1},
  };
  for (const auto &c : cases) {
    const int got = compare_versions(v(c.a), v(c.b));
    // Reduces the result to -1, 0 or 1, because only its sign is relied on: 5 gives 1 - 0 = 1 and
    // -5 gives 0 - 1 = -1.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
    const int back = compare_versions(v(c.b), v(c.a));
    EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(VersionOrder, RefusedTexts) {
  // A leading zero is refused in the core and in a numeric pre-release part, while the table above
  // accepts one in build metadata, as in 0.6.2+01. Empty identifiers are refused in both suffixes.
  for (const char *text : {"", "v", "0.6", "0.6.2.1", "01.6.2", "0.6.2-", "0.6.2-01", "x0.6.2",
                           "0.6.2+", "0.6.2+a..b"})
    EXPECT_FALSE(parse_release_version(text).ok()) << text;
  // Printing drops the leading v's but keeps the pre-release and the build metadata.
  EXPECT_EQ(version_text(v("vv1.2.3-rc.1+b.7")), "1.2.3-rc.1+b.7");
}

// Returns the display text of the manifest error, or "<decoded>" when there is none, so that
// success and failure fit one table. A text that is not JSON throws nlohmann's own exception,
// which is not caught here and fails the test.
std::string decode_error(const char *text) {
  try {
    decode_manifest(nlohmann::json::parse(text));
  } catch (const Error &e) {
    EXPECT_EQ(e.kind(), ErrorKind::manifest) << text;
    return e.display();
  }
  return "<decoded>";
}

TEST(Manifest, DecodingTexts) {
  struct Case {
    const char *json;
    const char *text; // the whole text, or its start when it ends in "..."
  };
  // A missing field, a wrong type and an unusable value have different texts. With both url and
  // signature absent, url is the one reported. In the flat form a null url is a type error and not
  // a missing field. The dates fail for different reasons: no time at all, a 30 February, and no
  // offset.
  const Case cases[] = {
      {R"({"url": "https://r.example/p.tar.gz", "signature": "s"})", "missing field `version`"},
      {R"({"version": 7, "url": "https://r.example/p", "signature": "s"})",
       "invalid type: a number, expected a string for `version`"},
      {R"({"version": "seven", "url": "https://r.example/p", "signature": "s"})",
       "invalid semantic version..."},
      {R"({"version": "0.7.0", "signature": "s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version": "0.7.0", "url": "https://r.example/p"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "0.7.0"})", "the `url` field was not set on the updater response"},
      {R"({"version": "0.7.0", "url": "https://r.example/p", "signature": "s",
           "pub_date": "2024-05-01"})",
       "invalid value for `pub_date`: premature end of input..."},
      {R"({"version": "0.7.0", "url": "https://r.example/p", "signature": "s",
           "pub_date": "2024-02-30T10:00:00Z"})",
       "invalid value for `pub_date`: ..."},
      {R"({"version": "0.7.0", "url": "https://r.example/p", "signature": "s",
           "pub_date": "2024-05-01T10:00:00"})",
       "invalid value for `pub_date`: ..."},
      {R"({"version": "0.7.0", "url": "not a url", "signature": "s"})", "invalid URL for `url`..."},
      {R"({"version": "0.7.0", "platforms": {"linux-x86_64": {"url": "https://r.example/p"}}})",
       "missing field `signature` in `platforms.linux-x86_64`"},
      {R"({"version": "0.7.0", "platforms": []})",
       "invalid type: an array, expected an object for `platforms`"},
      {R"({"version": "0.7.0", "notes": 3, "url": "https://r.example/p", "signature": "s"})",
       "invalid type: a number, expected a string for `notes`"},
      {R"(["0.7.0"])", "invalid type: an array, expected an object..."},
      {R"({"version": "0.7.0", "url": null, "signature": "s"})",
       "invalid type: null, expected a string for `url`"},
      // The per-target form does not look at the top-level pair.
      {R"({"version": "0.7.0", "url": "p.tar.gz", "signature": null,
           "platforms": {"linux-x86_64": {"url": "https://r.example/p", "signature": "s"}}})",
       "<decoded>"},
      {R"({"version": "0.7.0", "url": null, "signature": 5,
           "platforms": {"linux-x86_64": {"url": "https://r.example/p", "signature": "s"}}})",
       "<decoded>"},
  };
  for (const auto &c : cases) {
    const std::string got = decode_error(c.json);
    std::string want = c.text;
    if (want.ends_with("...")) {
      // Cuts the three dots and compares only the start: "invalid semantic version..." accepts
      // whatever detail follows those words.
      want.resize(want.size() - 3);
      EXPECT_TRUE(got.starts_with(want)) << got << "\nfor " << c.json;
    } else {
      // Without the dots the whole text has to match, "<decoded>" included.
      EXPECT_EQ(got, want) << c.json;
    }
  }
}

// Covers what a successful decode yields in both manifest forms, and the lookup of a target that
// is not listed.
TEST(Manifest, FormsAndFields) {
  // Flat: one pair for every target; "name" stands for "version"; leading v's dropped.
  auto flat = decode_manifest(nlohmann::json::parse(
      R"({"name": "v0.7.0", "notes": "n", "pub_date": "2024-05-01T10:00:00.5+02:00",
          "url": "https://r.example/p.tar.gz", "signature": "sig", "extra": 1})"));
  EXPECT_EQ(version_text(flat.version), "0.7.0");
  EXPECT_EQ(flat.entry_for("linux-x86_64").url, "https://r.example/p.tar.gz");
  // The flat form has no list of targets, so even a made-up name gets the single pair.
  EXPECT_EQ(flat.entry_for("anything").signature, "sig");
  EXPECT_EQ(flat.notes, "n");

  // Per target: the top-level pair is ignored.
  auto per_target = decode_manifest(nlohmann::json::parse(
      R"({"version": "0.7.0", "url": "https://r.example/top", "pub_date": null, "notes": null,
          "platforms": {"linux-x86_64": {"url": "https://r.example/l", "signature": "ls"},
                        "linux-aarch64": {"url": "https://r.example/a", "signature": "as"}}})"));
  // The top-level url differs from the entry's, so taking the wrong one would show here.
  EXPECT_EQ(per_target.entry_for("linux-x86_64").url, "https://r.example/l");
  // An explicit null for pub_date counts as no date and does not make the decoding fail.
  EXPECT_FALSE(per_target.pub_date);
  // The manifest decodes without this target; the error comes only from the lookup. ADD_FAILURE
  // catches the case where the lookup returns normally, which would otherwise pass unnoticed.
  try {
    per_target.entry_for("linux-riscv64");
    ADD_FAILURE() << "no entry expected";
  } catch (const Error &e) {
    EXPECT_STREQ(e.what(),
                 "the platform `linux-riscv64` was not found on the response `platforms` object");
    // The debug form names the kind of error with its argument, while what() is the sentence for
    // people.
    EXPECT_EQ(e.debug(), "TargetNotFound(\"linux-riscv64\")");
  }
}

// rfc3339_problem gives something that tests true when the text is refused, so EXPECT_FALSE means
// that the date is accepted.
TEST(Manifest, Rfc3339) {
  // These are the lenient edges: lower-case t and z, a space between date and time, a leap second
  // of 60, a fraction, a negative offset, and 29 February in the leap year 2024.
  for (const char *ok : {"2024-05-01T10:00:00Z", "2024-05-01t10:00:00z", "2024-02-29T23:59:60Z",
                         "2024-05-01T10:00:00.123456-07:30", "2024-05-01 10:00:00+00:00"})
    EXPECT_FALSE(rfc3339_problem(ok)) << ok;
  // Each text breaks one rule: no time, 29 February in a common year, month 13, hour 24, no
  // seconds, a point without digits, an offset without its colon, a trailing space, a two-digit
  // year.
  for (const char *bad :
       {"2024-05-01", "2023-02-29T10:00:00Z", "2024-13-01T10:00:00Z", "2024-05-01T24:00:00Z",
        "2024-05-01T10:00Z", "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00+0200",
        "2024-05-01T10:00:00Z ", "24-05-01T10:00:00Z"})
    EXPECT_TRUE(rfc3339_problem(bad)) << bad;
}

} // namespace
