#pragma once
// The embedded front end as the build lays it out: compressed files keyed by absolute path and
// the script hashes that pages served from them need in their policy. The generated source
// (embedded_files.cpp, made from the front end's built output) defines embedded_files().

#include <cstddef>
#include <span>
#include <string_view>

namespace pelmora::app_definition {

struct StoredFile {
  std::string_view key;                  // "/" + path relative to the built output
  std::span<const unsigned char> stream; // one complete brotli stream
  std::size_t decoded_size;
};

struct PageScriptHashes {
  std::string_view key;
  std::span<const std::string_view> hashes; // "'sha256-<base64>'", one per script element
};

struct EmbeddedFiles {
  std::span<const StoredFile> files; // sorted by key
  std::span<const std::string_view> global_script_hashes;
  std::span<const PageScriptHashes> pages; // sorted by key
};

const EmbeddedFiles &embedded_files();

} // namespace pelmora::app_definition
