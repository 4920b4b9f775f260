/*
 * Copies well-formed UTF-8 through and puts U+FFFD in place of what is not, in one forward pass.
 */
#include "utf8_repair.hpp"

namespace shell {
namespace {

void append_replacement(std::string &out) { out += "\xEF\xBF\xBD"; }

} // namespace

std::string to_utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    std::size_t len = 0;
    // Narrowed for four lead bytes: E0 and F0 would otherwise admit overlong forms, ED surrogates,
    // and F4 values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0)
        lo = 0xA0;
      if (b0 == 0xED)
        hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0)
        lo = 0x90;
      if (b0 == 0xF4)
        hi = 0x8F;
    }
    // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so each is replaced
    // alone.
    if (len == 0) {
      append_replacement(out);
      ++i;
      continue;
    }
    std::size_t n = 1;
    while (n < len && i + n < in.size()) {
      auto b = static_cast<unsigned char>(in[i + n]);
      bool ok = n == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok)
        break;
      ++n;
    }
    if (n == len) {
      out.append(in.substr(i, len));
    } else {
      append_replacement(out);
    }
    // Consumes only the bytes that fitted. E2 82 41 gives one U+FFFD for the first two bytes, and
    // the 'A' is then read afresh; a sequence cut off by the end of input gives one as well.
    i += n;
  }
  return out;
}

} // namespace shell
