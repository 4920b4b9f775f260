/*
 * Decodes percent escapes in a single pass and copies malformed ones unchanged, so decoding cannot
 * fail.
 */
#include "shell/percent_decoding.hpp"

namespace shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

} // namespace

// Looks only at the start of s. The optional keeps a decoded zero byte ("%00") apart from no
// escape at all.
std::optional<unsigned char> percent_escape_at(std::string_view s) {
  if (s.size() < 3 || s[0] != '%')
    return std::nullopt;
  const int hi = hex_value(s[1]);
  const int lo = hex_value(s[2]);
  if (hi < 0 || lo < 0)
    return std::nullopt;
  return static_cast<unsigned char>(hi * 16 + lo);
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (auto octet = percent_escape_at(in.substr(i))) {
      out += static_cast<char>(*octet);
      // Skips the two hex digits; the loop's ++i skips the '%'. Decoded output is not read again,
      // so "%2541" becomes "%41", not "A".
      i += 2;
      continue;
    }
    out += in[i];
  }
  return out;
}

} // namespace shell
