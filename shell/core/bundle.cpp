/*
 * Reads the JSON descriptor in a bundle's folder and returns it only when all three fields are
 * texts and the executable is a plain file name; App::restart keeps its own path otherwise.
 */
#include "shell/bundle.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace shell {

std::optional<BundleDescriptor> read_bundle_descriptor(const std::filesystem::path &dir) {
  std::ifstream in(dir / bundle_descriptor_name, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The false turns exceptions off: malformed text gives a discarded value, which is_object
  // rejects.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object())
    return std::nullopt;
  BundleDescriptor d;
  for (auto [key, field] :
       {std::pair{"identifier", &d.identifier}, std::pair{"version", &d.version},
        std::pair{"executable", &d.executable}}) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string())
      return std::nullopt;
    *field = it->get<std::string>();
  }
  // The caller appends this name to the folder, so "app" passes while "bin/app" and ".." do not.
  if (d.executable.empty() || d.executable == "." || d.executable == ".." ||
      d.executable.find('/') != std::string::npos || d.executable.find('\0') != std::string::npos)
    return std::nullopt;
  return d;
}

} // namespace shell
