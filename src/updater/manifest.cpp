/*
 * Turns the server's parsed JSON into a ReleaseManifest, or throws Error(manifest) describing the
 * first problem met. decode_manifest checks keys and types through string_member and absolute_url,
 * then the version, then the date through rfc3339_problem, and last that a flat manifest has its
 * pair. entry_for relies on that last check, because it reads the flat fields without testing
 * them.
 */
#include "updater/manifest.hpp"

#include <memory>

#include <curl/curl.h>

#include "shell/curl_handles.hpp"

#include "updater/error.hpp"
#include "updater/version.hpp"

namespace pelmora::updater {
namespace {

[[noreturn]] void decoding_failed(std::string text) {
  throw Error(ErrorKind::manifest, std::move(text));
}

// The default covers the library's three number kinds: signed, unsigned and floating point.
const char *type_name(const nlohmann::json &v) {
  switch (v.type()) {
  case nlohmann::json::value_t::null:
    return "null";
  case nlohmann::json::value_t::boolean:
    return "a boolean";
  case nlohmann::json::value_t::string:
    return "a string";
  case nlohmann::json::value_t::object:
    return "an object";
  case nlohmann::json::value_t::array:
    return "an array";
  default:
    return "a number";
  }
}

[[noreturn]] void wrong_type(std::string_view key, const nlohmann::json &v, std::string_view want) {
  decoding_failed("invalid type: " + std::string(type_name(v)) + ", expected " + std::string(want) +
                  " for `" + std::string(key) + "`");
}

// A string member, or nothing when absent (or null, when `null_ok`).
std::optional<std::string> string_member(const nlohmann::json &object, std::string_view key,
                                         bool null_ok) {
  auto it = object.find(key);
  // With `null_ok` false a null goes on to the type check, so "url": null fails with "invalid
  // type: null, expected a string for `url`" instead of counting as absent.
  if (it == object.end() || (null_ok && it->is_null()))
    return std::nullopt;
  if (!it->is_string())
    wrong_type(key, *it, "a string");
  return it->get<std::string>();
}

// libcurl only judges the text here; the text is returned as it came, not in a normalised form.
// With flags 0 no scheme is guessed, so "example.org/a" is refused.
std::string absolute_url(std::string_view key, std::string text) {
  shell::CurlUrl handle(curl_url());
  // c_str() ends at the first NUL, so libcurl would check just the front part while the whole text
  // was kept.
  if (text.find('\0') != std::string::npos)
    decoding_failed("invalid URL for `" + std::string(key) + "`");
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    decoding_failed("invalid URL for `" + std::string(key) + "`: " + curl_url_strerror(rc));
  return text;
}

// Reads exactly `n` decimal digits at `at`, with no sign or space allowed. `out` is meaningful
// only when the result is true, as a failure can leave it partly built. Callers ask for at most 4
// digits, so the sum cannot overflow: "2024" builds 2, 20, 202, 2024.
bool digits(std::string_view s, std::size_t at, std::size_t n, int &out) {
  if (at + n > s.size())
    return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9')
      return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// `month` must be 1 to 12, since it indexes the table. The century rule makes February 2000 29
// days long and February 1900 28.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

// Works from left to right at fixed positions and reports the first problem. The numbers start
// uninitialised, and each is read only after digits() has filled it.
std::optional<std::string> rfc3339_problem(std::string_view s) {
  int year, month, day, hour, minute, second;
  // digits() vouches just for its own characters, so the size is tested before each separator is
  // read.
  if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s.size() < 8 || s[7] != '-' || !digits(s, 8, 2, day))
    return "expected a date as YYYY-MM-DD";
  // The month is tested before days_in_month runs; the short circuit keeps month 0 or 13 from
  // indexing outside its table.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
    return "the date is out of range";
  if (s.size() == 10)
    return "premature end of input: a time and an offset must follow the date";
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ')
    return "expected 'T' between the date and the time";
  if (!digits(s, 11, 2, hour) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, minute) ||
      s.size() < 17 || s[16] != ':' || !digits(s, 17, 2, second))
    return "expected a time as HH:MM:SS";
  // Second 60 is let through for leap seconds, at any hour and minute.
  if (hour > 23 || minute > 59 || second > 60)
    return "the time is out of range";
  // "YYYY-MM-DDTHH:MM:SS" fills positions 0 to 18, so a fraction or the offset starts at 19. A
  // fraction may have any number of digits, but not none.
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
    if (i == start)
      return "expected digits after the decimal point";
  }
  if (i == s.size())
    return "premature end of input: an offset must follow the time";
  if ((s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size())
    return std::nullopt;
  int oh, om;
  // The last test refuses trailing text. For "2024-02-29T12:00:00+02:00" `i` is 19 and 19 + 6
  // equals the size, 25.
  if ((s[i] == '+' || s[i] == '-') && digits(s, i + 1, 2, oh) && i + 3 < s.size() &&
      s[i + 3] == ':' && digits(s, i + 4, 2, om) && i + 6 == s.size()) {
    if (oh > 23 || om > 59)
      return "the offset is out of range";
    return std::nullopt;
  }
  return "expected an offset as Z or +HH:MM after the time";
}

// In the flat form `target_key` is ignored and both optionals are dereferenced unchecked, so a
// manifest built by other means than decode_manifest must have them set.
PlatformEntry ReleaseManifest::entry_for(std::string_view target_key) const {
  if (!platforms)
    return PlatformEntry{*url, *signature};
  auto it = platforms->find(std::string(target_key));
  if (it == platforms->end())
    throw Error(ErrorKind::target_not_found, std::string(target_key));
  return it->second;
}

ReleaseManifest decode_manifest(const nlohmann::json &value) {
  if (!value.is_object())
    wrong_type("the release manifest", value, "an object");
  ReleaseManifest m;
  m.raw = value;

  // Keys and their types first.
  auto version_key = value.contains("version") ? "version" : "name";
  // "name" is read only when "version" is absent altogether; a null "version" is a type error, not
  // a reason to fall back.
  auto version = string_member(value, version_key, false);
  if (!version)
    decoding_failed("missing field `version`");
  m.notes = string_member(value, "notes", true);
  m.pub_date = string_member(value, "pub_date", true);
  // A null "platforms" means the flat form. An empty object still means the per-target form, and
  // entry_for then finds no target in it.
  if (auto it = value.find("platforms"); it != value.end() && !it->is_null()) {
    if (!it->is_object())
      wrong_type("platforms", *it, "an object");
    m.platforms.emplace();
    // Every entry is checked, including those for other targets, so one malformed entry rejects
    // the whole manifest.
    for (const auto &[key, entry] : it->items()) {
      if (!entry.is_object())
        wrong_type("platforms." + key, entry, "an object");
      auto url = string_member(entry, "url", false);
      if (!url)
        decoding_failed("missing field `url` in `platforms." + key + "`");
      auto signature = string_member(entry, "signature", false);
      if (!signature)
        decoding_failed("missing field `signature` in `platforms." + key + "`");
      (*m.platforms)[key] =
          PlatformEntry{absolute_url("platforms." + key + ".url", *url), *signature};
    }
  } else {
    // Only the flat form has a top-level pair; the per-target form's is not looked at.
    if (auto url = string_member(value, "url", false))
      m.url = absolute_url("url", *url);
    m.signature = string_member(value, "signature", false);
  }
  // Parsed after the type checks, so a manifest with both a bad version text and a mistyped member
  // reports the member.
  auto parsed = parse_release_version(*version);
  if (!parsed)
    decoding_failed(parsed.error().message);
  m.version = parsed.value();

  if (m.pub_date)
    if (auto problem = rfc3339_problem(*m.pub_date))
      decoding_failed("invalid value for `pub_date`: " + *problem);
  if (!m.platforms) {
    if (!m.url)
      decoding_failed("the `url` field was not set on the updater response");
    if (!m.signature)
      decoding_failed("the `signature` field was not set on the updater response");
  }
  return m;
}

} // namespace pelmora::updater
