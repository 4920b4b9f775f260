/*
 * Collects the script elements of a page in one pass from left to right, skipping comments so that
 * a script inside one is not reported. For each start tag, read_attributes fills in the type and
 * src and returns where the content begins. Markup that breaks off ends the scan without an error,
 * and the elements completed before that point are still returned.
 */
#include "script_scan.hpp"

#include <algorithm>
#include <cctype>

namespace pelmora::embed {
namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char may hold for non-ASCII bytes.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Case-insensitive search for an ASCII needle.
std::size_t find_ci(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.size() > hay.size())
    return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < needle.size() && match; ++j) {
      // Only the page's side is lowered, so the needle must be given in lower case or it can never
      // match.
      match = lower(hay[i + j]) == needle[j];
    }
    if (match)
      return i;
  }
  return std::string_view::npos;
}

// Reads the attributes of a start tag from `pos` (just after the tag name) up to its ">".
// Returns the position after ">" or npos for an unterminated tag.
std::size_t read_attributes(std::string_view html, std::size_t pos, ScriptElement &element) {
  while (pos < html.size()) {
    // A slash counts as a separator here, so "<script/>" still opens an element whose content runs
    // to the closing tag.
    while (pos < html.size() && (is_space(html[pos]) || html[pos] == '/'))
      ++pos;
    if (pos >= html.size())
      break;
    if (html[pos] == '>')
      return pos + 1;
    // The name is empty when the tag has a stray "="; the "=" is then consumed below, so the loop
    // still moves forward.
    std::size_t name_start = pos;
    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
           html[pos] != '/') {
      ++pos;
    }
    std::string name(html.substr(name_start, pos - name_start));
    std::transform(name.begin(), name.end(), name.begin(), lower);
    while (pos < html.size() && is_space(html[pos]))
      ++pos;
    std::string value;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && is_space(html[pos]))
        ++pos;
      // Inside quotes a ">" belongs to the value and does not end the tag.
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        char quote = html[pos++];
        std::size_t end = html.find(quote, pos);
        if (end == std::string_view::npos)
          return std::string_view::npos;
        value = html.substr(pos, end - pos);
        pos = end + 1;
      } else {
        // A bare value keeps its slashes, so src=/a/b.js is read whole.
        std::size_t start = pos;
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>')
          ++pos;
        value = html.substr(start, pos - start);
      }
    }
    // The first of two equal attributes wins, as in HTML. An attribute without a value is stored
    // as an empty string, which differs from one that is absent.
    if (name == "type" && !element.type)
      element.type = value;
    if (name == "src" && !element.src)
      element.src = value;
  }
  return std::string_view::npos;
}

} // namespace

std::vector<ScriptElement> scan_scripts(std::string_view html) {
  std::vector<ScriptElement> scripts;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.substr(pos, 4) == "<!--") {
      std::size_t end = html.find("-->", pos + 4);
      if (end == std::string_view::npos)
        break;
      pos = end + 3;
      continue;
    }
    // "<script" has 7 characters, and the one after it must end the name, so "<scripts>" is passed
    // over. Searching only a 7-character slice keeps find_ci from running through the rest of the
    // page.
    std::size_t after_name = pos + 7;
    if (find_ci(html.substr(pos, 7), "<script", 0) != 0 || after_name >= html.size() ||
        !(is_space(html[after_name]) || html[after_name] == '>' || html[after_name] == '/')) {
      ++pos;
      continue;
    }
    ScriptElement element;
    std::size_t content = read_attributes(html, after_name, element);
    if (content == std::string_view::npos)
      break;
    // Script content is raw text: it ends at the first "</script", whatever precedes it.
    std::size_t close = find_ci(html, "</script", content);
    if (close == std::string_view::npos)
      break;
    // The text is copied untrimmed because embed_files hashes it for the policy, and one changed
    // blank would give another hash. For "<script src=a.js>x</script>" content is 17 and close is
    // 18, so the text is "x".
    element.text = html.substr(content, close - content);
    scripts.push_back(std::move(element));
    // The closing tag may hold blanks before its ">", as in "</script >", so the end is searched
    // for instead of computed.
    std::size_t end = html.find('>', close);
    if (end == std::string_view::npos)
      break;
    pos = end + 1;
  }
  return scripts;
}

} // namespace pelmora::embed
