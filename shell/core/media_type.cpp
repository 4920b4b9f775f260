/*
 * Picks a file's media type from its leading bytes and its name. media_type tries the signatures
 * first and falls back to the extension table, so a PNG stored as "logo.txt" is still served as
 * image/png. The helpers return views of string literals, which outlive the call, and an empty
 * view means that no signature fitted.
 */
#include "media_type.hpp"

#include <array>
#include <cstring>
#include <utility>

namespace shell {
namespace {

// Folds ASCII capitals in s but not in suffix, so the suffix must be given in lower case.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size())
    return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i])
      return false;
  }
  return true;
}

// The type by the name's last extension, when no signature has told it.
std::string_view extension_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
      {".bin", "application/octet-stream"},
      {".css", "text/css"},
      {".less", "text/css"},
      {".sass", "text/css"},
      {".styl", "text/css"},
      {".csv", "text/csv"},
      {".html", "text/html"},
      {".ico", "image/vnd.microsoft.icon"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".json", "application/json"},
      {".jsonld", "application/ld+json"},
      {".mp4", "video/mp4"},
      {".rtf", "application/rtf"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain"},
  }};
  for (const auto &[ext, type] : types) {
    // The leading dot keeps the entries apart: "a.mjs" does not end in ".js", because 'm' stands
    // where the dot must be.
    if (ends_with_ci(key, ext))
      return type;
  }
  return "text/html";
}

std::string_view sniffed_type(const std::vector<std::uint8_t> &body) {
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    // The size test comes first, so an empty or short body matches nothing and memcmp stays inside
    // the buffer.
    return body.size() >= at + magic.size() &&
           std::memcmp(body.data() + at, magic.data(), magic.size()) == 0;
  };
  using namespace std::string_view_literals;
  if (starts("\x89PNG\r\n\x1a\n"sv))
    return "image/png";
  if (starts("\xFF\xD8\xFF"sv))
    return "image/jpeg";
  if (starts("GIF87a"sv) || starts("GIF89a"sv))
    return "image/gif";
  if (starts("RIFF"sv) && starts("WEBP"sv, 8))
    return "image/webp";
  // The sv suffix keeps all four bytes; read as a C string, the literal would end at its first
  // zero.
  if (starts("\x00\x00\x01\x00"sv))
    return "image/x-icon";
  if (starts("wOFF"sv))
    return "font/woff";
  if (starts("wOF2"sv))
    return "font/woff2";
  // The literal is split because \x takes in every hex digit after it, and the 'a' of "asm" is
  // one.
  if (starts("\x00"
             "asm"sv))
    return "application/wasm";
  if (starts("%PDF-"sv))
    return "application/pdf";
  return {};
}

} // namespace

// Text types are known by name only; a signature decides only for binary formats, and an SVG is
// never sniffed (it would read as XML or plain text).
std::string media_type(std::string_view key, const std::vector<std::uint8_t> &body) {
  if (!ends_with_ci(key, ".svg")) {
    if (auto sniffed = sniffed_type(body); !sniffed.empty())
      return std::string(sniffed);
  }
  return std::string(extension_type(key));
}

} // namespace shell
