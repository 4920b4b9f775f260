#pragma once
// Embedded files as the shell serves them: a read-only table of files keyed by absolute path,
// and the one routine that turns a request path into a response, shared by every origin.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct CspHash {
  enum class Kind { script, style };
  Kind kind;
  std::string source; // e.g. 'sha256-<base64>' including the quotes
};

class AssetTable {
public:
  virtual ~AssetTable() = default;
  // Decoded content of the file under `key` (exact, byte-for-byte), or nothing when the key is
  // absent or its stored stream does not decode. Every call decodes afresh.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // Global hashes first, then the ones listed for `key`.
  virtual std::vector<CspHash> csp_hashes(std::string_view key) const = 0;
};

struct ServedAsset {
  std::vector<std::uint8_t> body;
  std::string mime_type;
  std::optional<std::string> content_security_policy; // set for HTML only
};

// `path` is the request path with query, fragment and origin already removed, still
// percent-encoded. Nothing means no file could be resolved (not even the page).
std::optional<ServedAsset> serve_asset(const AssetTable &table, std::string_view csp_policy,
                                       std::string_view path);

// The policy header for an HTML page: directives split from the policy text, hashes appended.
std::string build_csp_header(std::string_view csp_policy, const std::vector<CspHash> &hashes);

} // namespace shell
