#pragma once
// The release manifest the release server answers with: flat (one "url" and "signature" for every
// target) or per target ("platforms" maps a target key to its own pair).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/definition.hpp"

namespace pelmora::updater {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  shell::SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date; // RFC 3339, checked
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;       // flat form
  std::optional<std::string> signature; // flat form
  nlohmann::json raw;

  // The pair for `target_key`; throws Error(target_not_found) in the per-target form without it.
  PlatformEntry entry_for(std::string_view target_key) const;
};

// Throws Error(manifest) with the decoder's text; see the texts in manifest.cpp.
ReleaseManifest decode_manifest(const nlohmann::json &value);

// Nothing when `text` is an RFC 3339 date and time with an offset, else what is wrong with it.
std::optional<std::string> rfc3339_problem(std::string_view text);

} // namespace pelmora::updater
