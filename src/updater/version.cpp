/*
 * Reads a release's version text into a SemVer, ranks two of them and writes one back as text.
 * compare_versions goes from major down to build metadata and stops at the first difference.
 * Pre-release and build text share one ranking of dot-separated identifiers, in which numbers are
 * compared as digit strings, so a long one cannot overflow.
 */
#include "updater/version.hpp"

#include <algorithm>
#include <vector>

#include "app-definition/semver.hpp"

namespace pelmora::updater {
namespace {

// Text without a dot gives one identifier, and so does empty text; "a..b" gives three, the middle
// one empty.
std::vector<std::string_view> identifiers(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos)
      return out;
    s.remove_prefix(dot + 1);
  }
}

bool numeric(std::string_view id) {
  return !id.empty() &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numbers of any length compared by value without overflow; equal values rank by written length.
int compare_numbers(std::string_view a, std::string_view b) {
  // Without leading zeros the longer number is the larger, and text of equal length ranks like its
  // value: "010" against "9" becomes "10" against "9", so length decides. All zeros become "0".
  auto strip = [](std::string_view s) {
    std::size_t i = s.find_first_not_of('0');
    return i == std::string_view::npos ? std::string_view("0") : s.substr(i);
  };
  std::string_view x = strip(a), y = strip(b);
  if (x.size() != y.size())
    return x.size() < y.size() ? -1 : 1;
  if (int c = x.compare(y); c != 0)
    return c < 0 ? -1 : 1;
  // The values are equal here, so the written length decides: "1" ranks below "01".
  if (a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  return 0;
}

int compare_identifier_lists(std::string_view a, std::string_view b) {
  auto xs = identifiers(a), ys = identifiers(b);
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    const bool nx = numeric(xs[i]), ny = numeric(ys[i]);
    int c = 0;
    if (nx && ny)
      c = compare_numbers(xs[i], ys[i]);
    else if (nx != ny)
      c = nx ? -1 : 1;
    else
      c = xs[i].compare(ys[i]) < 0 ? -1 : (xs[i] == ys[i] ? 0 : 1);
    if (c != 0)
      return c;
  }
  if (xs.size() == ys.size())
    return 0;
  return xs.size() < ys.size() ? -1 : 1;
}

int three_way(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

} // namespace

shell::Result<shell::SemVer> parse_release_version(std::string_view text) {
  std::size_t first = text.find_first_not_of('v');
  // Empty text or nothing but 'v' goes to the parser as an empty view; substr would throw on npos.
  return app_definition::parse_semver(first == std::string_view::npos ? std::string_view{}
                                                                      : text.substr(first));
}

int compare_versions(const shell::SemVer &a, const shell::SemVer &b) {
  if (int c = three_way(a.major, b.major))
    return c;
  if (int c = three_way(a.minor, b.minor))
    return c;
  if (int c = three_way(a.patch, b.patch))
    return c;
  // A pre-release ranks below the release itself.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? 1 : -1;
  if (!a.pre_release.empty())
    if (int c = compare_identifier_lists(a.pre_release, b.pre_release))
      return c;
  // The reverse of the pre-release rule: 1.0.0 ranks below 1.0.0+1.
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? -1 : 1;
  if (a.build.empty())
    return 0;
  return compare_identifier_lists(a.build, b.build);
}

std::string version_text(const shell::SemVer &v) {
  std::string out =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty())
    out += "-" + v.pre_release;
  if (!v.build.empty())
    out += "+" + v.build;
  return out;
}

} // namespace pelmora::updater
