#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

namespace shell {
namespace {

// Pages may carry these markers where a script or style element wants a nonce; each one is
// replaced by a fresh number that the policy then allows.
constexpr std::string_view script_nonce_marker = "__SHELL_SCRIPT_NONCE__";
constexpr std::string_view style_nonce_marker = "__SHELL_STYLE_NONCE__";

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// UTF-8 with every ill-formed sequence replaced by U+FFFD, one per maximal invalid subpart.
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
    i += n;
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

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
  for (const auto& [ext, type] : types) {
    if (ends_with_ci(key, ext))
      return type;
  }
  return "text/html";
}

std::string_view sniffed_type(const std::vector<std::uint8_t>& body) {
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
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
  if (starts("\x00\x00\x01\x00"sv))
    return "image/x-icon";
  if (starts("wOFF"sv))
    return "font/woff";
  if (starts("wOF2"sv))
    return "font/woff2";
  if (starts("\x00"
             "asm"sv))
    return "application/wasm";
  if (starts("%PDF-"sv))
    return "application/pdf";
  return {};
}

// Text types are known by name only; a signature decides only for binary formats, and an SVG is
// never sniffed (it would read as XML or plain text).
std::string media_type(std::string_view key, const std::vector<std::uint8_t>& body) {
  if (!ends_with_ci(key, ".svg")) {
    if (auto sniffed = sniffed_type(body); !sniffed.empty())
      return std::string(sniffed);
  }
  return std::string(extension_type(key));
}

std::vector<std::string> replace_nonce_markers(std::string& page, std::string_view marker) {
  std::vector<std::string> nonces;
  std::random_device random;
  std::size_t pos = 0;
  while ((pos = page.find(marker, pos)) != std::string::npos) {
    std::uint64_t value = (static_cast<std::uint64_t>(random()) << 32) | random();
    std::string nonce = std::to_string(value);
    page.replace(pos, marker.size(), nonce);
    pos += nonce.size();
    nonces.push_back(std::move(nonce));
  }
  return nonces;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view space = " \t\r\n\f";
  std::size_t a = s.find_first_not_of(space);
  if (a == std::string_view::npos)
    return {};
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

// Split at single blanks; a doubled blank would give an empty word, which is no source.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start <= s.size()) {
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

void extend_directive(std::vector<Directive>& directives, std::string_view name,
                      const std::vector<std::string>& nonces, const std::vector<CspHash>& hashes,
                      CspHash::Kind kind) {
  std::vector<std::string> added;
  for (const auto& n : nonces)
    added.push_back("'nonce-" + n + "'");
  for (const auto& h : hashes) {
    if (h.kind == kind)
      added.push_back(h.source);
  }
  if (added.empty())
    return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back({std::string(name), {}});
    it = directives.end() - 1;
  }
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
    it->sources.insert(it->sources.begin(), "'self'");
  }
  it->sources.insert(it->sources.end(), added.begin(), added.end());
}

std::string csp_header(std::string_view policy, const std::vector<CspHash>& hashes,
                       const std::vector<std::string>& script_nonces,
                       const std::vector<std::string>& style_nonces) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos)
      end = policy.size();
    std::string_view piece = policy.substr(start, end - start);
    start = end + 1;
    Directive d;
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
                            [&](const Directive& x) { return x.name == d.name; });
    if (!seen)
      directives.push_back(std::move(d));
  }
  extend_directive(directives, "script-src", script_nonces, hashes, CspHash::Kind::script);
  extend_directive(directives, "style-src", style_nonces, hashes, CspHash::Kind::style);

  std::string header;
  for (const auto& d : directives) {
    if (!header.empty())
      header += "; ";
    header += d.name;
    for (const auto& s : d.sources)
      header += " " + s;
  }
  return header;
}

} // namespace

std::string build_csp_header(std::string_view csp_policy, const std::vector<CspHash>& hashes) {
  return csp_header(csp_policy, hashes, {}, {});
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view csp_policy,
                                       std::string_view path) {
  if (path.ends_with('/'))
    path.remove_suffix(1);
  std::string p = to_utf8_lossy(percent_decode(path));
  if (p.starts_with('/'))
    p.erase(0, 1);
  if (p.empty())
    p = "index.html";

  // Only exact keys of the table are ever looked up, so no path reaches outside it.
  const std::array<std::string, 4> candidates{"/" + p, "/" + p + ".html", "/" + p + "/index.html",
                                              "/index.html"};
  for (const auto& key : candidates) {
    auto body = table.get(key);
    if (!body)
      continue;
    ServedAsset asset;
    asset.mime_type = media_type(key, *body);
    if (key.ends_with(".html")) {
      std::string page = to_utf8_lossy(
          std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
      // An empty policy text means the definition has none: no header, and nothing to add to.
      if (!csp_policy.empty()) {
        auto script_nonces = replace_nonce_markers(page, script_nonce_marker);
        auto style_nonces = replace_nonce_markers(page, style_nonce_marker);
        asset.content_security_policy =
            csp_header(csp_policy, table.csp_hashes(key), script_nonces, style_nonces);
      }
      asset.body.assign(page.begin(), page.end());
    } else {
      asset.body = std::move(*body);
    }
    return asset;
  }
  return std::nullopt;
}

} // namespace shell
