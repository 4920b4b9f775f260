#include "store_file.hpp"

#include "shell/plugins/atomic_write.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace shell::plugins::store {

std::optional<std::string> check_store_name(std::string_view name) {
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find('/') == std::string_view::npos &&
                     name.find('\0') == std::string_view::npos;
  if (plain)
    return std::nullopt;
  std::string shown(name);
  for (char &c : shown)
    if (c == '\0')
      c = '?';
  return "invalid store name \"" + shown + "\": a store name must be a plain file name";
}

LoadedStore load_store_file(const std::filesystem::path &path,
                            std::chrono::system_clock::time_point now) {
  std::string text;
  try {
    text = read_whole_file(path);
  } catch (const std::system_error &e) {
    if (e.code() == std::errc::no_such_file_or_directory)
      return {};
    throw;
  }

  LoadedStore loaded;
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    loaded.data = std::move(parsed);
    return loaded;
  }

  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  auto aside = path;
  aside += ".damaged-" + std::to_string(seconds);
  // Two damaged loads within one second must not replace the first kept copy.
  for (int i = 1; std::filesystem::exists(std::filesystem::symlink_status(aside)); ++i) {
    aside = path;
    aside += ".damaged-" + std::to_string(seconds) + "-" + std::to_string(i);
  }
  if (std::rename(path.c_str(), aside.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(),
                            "cannot move the damaged store file " + path.string() + " aside");
  loaded.moved_aside = aside;
  return loaded;
}

StoreMembers to_members(nlohmann::json object) {
  StoreMembers members;
  for (auto &[key, value] : object.items())
    members.emplace(key, std::make_shared<const nlohmann::json>(std::move(value)));
  return members;
}

std::string serialize_store(const StoreMembers &members) {
  auto dump = [](const nlohmann::json &value) {
    return value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
  };
  if (members.empty())
    return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto &[key, value] : members) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += dump(nlohmann::json(key));
    out += ": ";
    // A value's own lines move in by one level. Raw line breaks occur only between tokens: inside a
    // JSON string they are always escaped.
    const std::string text = dump(*value);
    out.reserve(out.size() + text.size() + text.size() / 8);
    std::string_view rest = text;
    for (auto nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
      out.append(rest.substr(0, nl + 1));
      out += "  ";
      rest.remove_prefix(nl + 1);
    }
    out.append(rest);
  }
  out += "\n}";
  return out;
}

} // namespace shell::plugins::store
