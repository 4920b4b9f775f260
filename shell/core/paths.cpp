/*
 * Works out where the application keeps its files and which URL scheme its embedded pages use,
 * both from the application's identifier.
 */
#include <cctype>
#include <cstdlib>

#include "shell/app.hpp"

namespace shell {

namespace {
// An XDG variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> xdg(const char *name) {
  const char *value = std::getenv(name);
  // Rejects an unset, empty or relative value alike; an empty string has its terminator at index
  // 0.
  if (value == nullptr || value[0] != '/')
    return std::nullopt;
  return std::filesystem::path(value);
}
} // namespace

Result<Paths> resolve_paths(std::string_view identifier) {
  const char *home = std::getenv("HOME");
  const bool have_home = home != nullptr && home[0] == '/';
  // The variable wins over HOME. With HOME=/home/u and XDG_CACHE_HOME unset, the cache base is
  // /home/u/.cache.
  auto base = [&](const char *var, const char *fallback) -> std::optional<std::filesystem::path> {
    if (auto dir = xdg(var))
      return dir;
    if (have_home)
      return std::filesystem::path(home) / fallback;
    return std::nullopt;
  };
  auto config = base("XDG_CONFIG_HOME", ".config");
  auto data = base("XDG_DATA_HOME", ".local/share");
  auto cache = base("XDG_CACHE_HOME", ".cache");
  // HOME may be missing as long as all three variables hold absolute paths.
  if (!config || !data || !cache)
    return Error{"no home directory: neither HOME nor the XDG base directories are set"};
  const std::string id(identifier);
  return Paths{*config / id, *data / id, *cache / id};
}

// Takes the part after the last dot in lower case: "com.example.Notes" gives "notes". An
// identifier that is empty or ends in a dot gives "app".
std::string embedded_scheme(const Definition &definition) {
  std::string_view id = definition.identifier;
  if (auto dot = id.rfind('.'); dot != std::string_view::npos)
    id = id.substr(dot + 1);
  std::string scheme;
  for (char c : id)
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme.empty() ? std::string("app") : scheme;
}

} // namespace shell
