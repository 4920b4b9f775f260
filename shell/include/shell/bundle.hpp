#pragma once
// An application bundle: one self-contained directory holding the program and the descriptor
// "bundle.json", {"identifier": ..., "version": ..., "executable": <file name in the directory>}.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view bundle_descriptor_name = "bundle.json";

struct BundleDescriptor {
  std::string identifier;
  std::string version;
  std::string executable; // a plain file name, no directory part
};

// The descriptor in `dir`; nothing when there is none or it is not one (unreadable, not JSON, a
// field missing or not a string, an executable name that is empty, ".", ".." or holds a '/').
std::optional<BundleDescriptor> read_bundle_descriptor(const std::filesystem::path &dir);

} // namespace shell
