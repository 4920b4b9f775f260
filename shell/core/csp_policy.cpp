/*
 * Builds the policy header of a page from a policy text plus the nonces and hashes the page needs.
 * insert_nonces() rewrites the page first and returns the numbers it put in; policy_header() then
 * parses the policy into directives, extends those for scripts and styles, and joins them again.
 * The page sent must be the rewritten one, as the header allows just those numbers.
 */
#include "csp_policy.hpp"

#include <algorithm>
#include <cstdint>
#include <random>

namespace shell {
namespace {

// Pages may carry these markers where a script or style element wants a nonce; each one is
// replaced by a fresh number that the policy then allows.
constexpr std::string_view script_nonce_marker = "__SHELL_SCRIPT_NONCE__";
constexpr std::string_view style_nonce_marker = "__SHELL_STYLE_NONCE__";

// Each occurrence gets its own number, so a page with three markers yields three nonces, in page
// order.
std::vector<std::string> replace_nonce_markers(std::string &page, std::string_view marker) {
  std::vector<std::string> nonces;
  std::random_device random;
  std::size_t pos = 0;
  while ((pos = page.find(marker, pos)) != std::string::npos) {
    // Two 32-bit draws fill the high and low half of one 64-bit value, written in decimal.
    std::uint64_t value = (static_cast<std::uint64_t>(random()) << 32) | random();
    std::string nonce = std::to_string(value);
    page.replace(pos, marker.size(), nonce);
    // Resume after the inserted number, so the search goes on in text not yet looked at.
    pos += nonce.size();
    nonces.push_back(std::move(nonce));
  }
  return nonces;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view space = " \t\r\n\f";
  std::size_t a = s.find_first_not_of(space);
  // Without this an all-blank piece would pass npos to substr(), which throws.
  if (a == std::string_view::npos)
    return {};
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

// Split at single blanks; a doubled blank would give an empty word, which is no source.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start <= s.size()) {
    // The last word has no blank after it; npos is cut down to the text's end, and start then
    // moves past the size, which ends the loop.
    std::size_t end = std::min(s.find(' ', start), s.size());
    if (end > start)
      words.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// With nothing to add the directive is left alone and not created: a new script-src or style-src
// would take over from default-src in the browser.
void extend_directive(std::vector<Directive> &directives, std::string_view name,
                      const std::vector<std::string> &nonces, const std::vector<CspHash> &hashes,
                      CspHash::Kind kind) {
  std::vector<std::string> added;
  for (const auto &n : nonces)
    added.push_back("'nonce-" + n + "'");
  for (const auto &h : hashes) {
    if (h.kind == kind)
      added.push_back(h.source);
  }
  if (added.empty())
    return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive &d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back({std::string(name), {}});
    // push_back() may have moved the elements, so the iterator is taken afresh.
    it = directives.end() - 1;
  }
  // 'self' goes in front unless already listed, so it never appears twice.
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
    it->sources.insert(it->sources.begin(), "'self'");
  }
  it->sources.insert(it->sources.end(), added.begin(), added.end());
}

} // namespace

PageNonces insert_nonces(std::string &page) {
  // Braced initialisers are evaluated left to right, so the two passes over the page run in a
  // fixed order.
  return {replace_nonce_markers(page, script_nonce_marker),
          replace_nonce_markers(page, style_nonce_marker)};
}

std::string policy_header(std::string_view policy, const std::vector<CspHash> &hashes,
                          const PageNonces &nonces) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos)
      end = policy.size();
    std::string_view piece = policy.substr(start, end - start);
    start = end + 1;
    Directive d;
    // The first word is the name and the rest are sources. An empty piece, as after a trailing
    // semicolon, leaves the name empty and is skipped below.
    for (std::string_view word : split_words(trim(piece))) {
      if (d.name.empty()) {
        d.name = word;
      } else {
        d.sources.emplace_back(word);
      }
    }
    if (d.name.empty())
      continue;
    // A repeated directive is ignored by browsers; keep the first, as they would enforce it.
    bool seen = std::any_of(directives.begin(), directives.end(),
                            [&](const Directive &x) { return x.name == d.name; });
    if (!seen)
      directives.push_back(std::move(d));
  }
  // For example, "default-src 'self'" with the script nonce 7 and no hashes becomes "default-src
  // 'self'; script-src 'self' 'nonce-7'".
  extend_directive(directives, "script-src", nonces.script, hashes, CspHash::Kind::script);
  extend_directive(directives, "style-src", nonces.style, hashes, CspHash::Kind::style);

  std::string header;
  for (const auto &d : directives) {
    if (!header.empty())
      header += "; ";
    header += d.name;
    for (const auto &s : d.sources)
      header += " " + s;
  }
  return header;
}

std::string build_csp_header(std::string_view csp_policy, const std::vector<CspHash> &hashes) {
  return policy_header(csp_policy, hashes, {});
}

} // namespace shell
