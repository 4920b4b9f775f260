#include "store_file.hpp"

#include "shell/json_parse.hpp"
#include "shell/plugins/atomic_write.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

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
    members.emplace(key, std::make_shared<const MemberValue>(std::move(value)));
  return members;
}

namespace {

// A value whose text runs to about this many bytes or more is written out by a worker, never by
// the thread that asks for it.
constexpr std::size_t large_value_bytes = 64 * 1024;

// Walks at most until the estimate passes the bound, so it costs little on any value.
bool over(const nlohmann::json &value, std::size_t &left) {
  const std::size_t cost =
      8 + (value.is_string() ? value.get_ref<const std::string &>().size() : 0);
  if (cost >= left)
    return true;
  left -= cost;
  if (value.is_structured())
    for (const auto &member : value)
      if (over(member, left))
        return true;
  return false;
}

} // namespace

bool is_large(const nlohmann::json &value) {
  std::size_t left = large_value_bytes;
  return over(value, left);
}

const nlohmann::json &MemberValue::tree() const {
  std::call_once(once_, [this] {
    if (!built_.load())
      tree_ = parse_json(*text_);
    built_.store(true);
  });
  return tree_;
}

bool MemberValue::is_large() const {
  return text_ ? text_->size() >= large_value_bytes : store::is_large(tree_);
}

bool MemberValue::costly_to_free() const {
  return built_.load() && tree_.is_structured() && !tree_.empty();
}

std::string compact_text(const nlohmann::json &value) {
  auto dump = [](const nlohmann::json &v) {
    return v.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
  };
  const std::size_t count = value.is_array() ? value.size() : 0;
  const std::size_t threads =
      count >= 64 && is_large(value)
          ? std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4)
          : 1;
  if (threads == 1)
    return dump(value);
  // Runs of items, each written out by its own thread and joined as the whole array would be.
  const auto &items = value.get_ref<const nlohmann::json::array_t &>();
  const std::size_t step = (count + threads - 1) / threads;
  auto run = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
      if (i != from)
        out += ',';
      out += dump(items[i]);
    }
    return out;
  };
  std::vector<std::future<std::string>> others;
  for (std::size_t from = step; from < count; from += step)
    others.push_back(std::async(std::launch::async, run, from, std::min(count, from + step)));
  std::string out = "[";
  out += run(0, std::min(count, step));
  for (auto &other : others) {
    out += ',';
    out += other.get();
  }
  out += ']';
  return out;
}

void append_indented(std::string &out, std::string_view compact, int depth, const Spill &spill,
                     std::size_t spill_at) {
  if (!spill)
    out.reserve(out.size() + compact.size() + compact.size() / 2);
  // A line break and the blanks of the deepest level written so far; each line takes its start.
  std::string breaks = "\n";
  auto line = [&](int level) {
    const auto length = 1 + static_cast<std::size_t>(level) * 2;
    if (breaks.size() < length)
      breaks.resize(length, ' ');
    out.append(breaks, 0, length);
  };
  const char *p = compact.data();
  const char *const end = p + compact.size();
  while (p < end) {
    const char c = *p;
    switch (c) {
    case '"': {
      // A string goes over whole. Its closing quote is the first one not escaped, that is not
      // preceded by an odd run of backslashes.
      const char *q = p + 1;
      for (;;) {
        q = static_cast<const char *>(std::memchr(q, '"', static_cast<std::size_t>(end - q)));
        if (q == nullptr) {
          q = end;
          break;
        }
        std::size_t slashes = 0;
        while (q - slashes > p + 1 && q[-1 - static_cast<std::ptrdiff_t>(slashes)] == '\\')
          ++slashes;
        ++q;
        if (slashes % 2 == 0)
          break;
      }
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
      if (spill && out.size() >= spill_at)
        spill(out);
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

void serialize_store(const StoreMembers &members, const KeptText &kept, const ContentSink &sink) {
  if (members.empty())
    return sink("{}");
  constexpr std::size_t piece = 1 << 20;
  std::string out;
  out.reserve(piece + piece / 4);
  const Spill spill = [&sink](std::string &text) {
    sink(text);
    text.clear();
  };
  out = "{";
  bool first = true;
  for (const auto &[key, value] : members) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += compact_text(nlohmann::json(key));
    out += ": ";
    auto text = kept ? kept(key, value) : nullptr;
    if (!text)
      text = value->text();
    append_indented(out,
                    text ? std::string_view(*text) : std::string_view(compact_text(value->tree())),
                    1, spill, piece);
  }
  out += "\n}";
  sink(out);
}

} // namespace shell::plugins::store
