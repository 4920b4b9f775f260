#include "store_file.hpp"

#include "shell/json_parse.hpp"
#include "shell/plugins/atomic_write.hpp"

#include <algorithm>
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
  auto parsed = parse_json(text);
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

std::string compact_text(const nlohmann::json &value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

void append_indented(std::string &out, std::string_view compact, int depth) {
  out.reserve(out.size() + compact.size() + compact.size() / 4);
  auto line = [&out](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  const char *p = compact.data();
  const char *const end = p + compact.size();
  while (p < end) {
    const char c = *p;
    switch (c) {
    case '"': {
      // A string goes over whole; only an escaped character can hide a quote inside it.
      const char *q = p + 1;
      while (q < end && *q != '"')
        q += *q == '\\' ? 2 : 1;
      q = std::min(q + 1, end);
      out.append(p, q);
      p = q;
      continue;
    }
    case '{':
    case '[':
      out += c;
      if (p + 1 < end && (p[1] == '}' || p[1] == ']')) {
        out += p[1]; // an empty container stays on its line
        p += 2;
        continue;
      }
      line(++depth);
      break;
    case '}':
    case ']':
      line(--depth);
      out += c;
      break;
    case ',':
      out += ',';
      line(depth);
      break;
    case ':':
      out += ": ";
      break;
    default: {
      // Numbers and the literals true, false and null run up to the next punctuation.
      const char *q = p;
      while (q < end && *q != ',' && *q != '}' && *q != ']')
        ++q;
      out.append(p, q);
      p = q;
      continue;
    }
    }
    ++p;
  }
}

std::string serialize_store(const StoreMembers &members, const KeptText &kept) {
  if (members.empty())
    return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto &[key, value] : members) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += compact_text(nlohmann::json(key));
    out += ": ";
    auto text = kept ? kept(key, value) : nullptr;
    append_indented(out, text ? std::string_view(*text) : std::string_view(compact_text(*value)),
                    1);
  }
  out += "\n}";
  return out;
}

} // namespace shell::plugins::store
