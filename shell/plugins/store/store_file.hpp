#pragma once
// How one named store lies on disk: which names are allowed, how the file is read, and how it is
// written.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/plugins/atomic_write.hpp"

namespace shell::plugins::store {

// A store name from the page must be a plain file name: the store then lies directly in the data
// directory. Returns the refusal text, or nothing when the name is acceptable.
std::optional<std::string> check_store_name(std::string_view name);

struct LoadedStore {
  nlohmann::json data = nlohmann::json::object();
  // Set when the file held no JSON object: where it was moved so it is never overwritten.
  std::optional<std::filesystem::path> moved_aside;
};

// Reads a store file. A missing file gives an empty store. A file that is not a JSON object is
// renamed to "<name>.damaged-<unix seconds>" and the store starts empty. Throws std::system_error
// when the file exists but cannot be read or moved aside.
LoadedStore load_store_file(const std::filesystem::path &path,
                            std::chrono::system_clock::time_point now);

// Whether the value's text runs to 64 KiB or more (an estimate, found without writing it out).
bool is_large(const nlohmann::json &value);

// A value's compact JSON text, as a store read answers with it. The items of a large array are
// written out by several threads.
std::string compact_text(const nlohmann::json &value);

// One member's value: a tree, or a value that came as its compact text and is kept as that text
// alone until someone asks for the tree. Either way it never changes.
class MemberValue {
public:
  explicit MemberValue(nlohmann::json tree) : tree_(std::move(tree)), built_(true) {}
  // `compact` must be compact_text of a JSON value.
  explicit MemberValue(std::shared_ptr<const std::string> compact) : text_(std::move(compact)) {}
  MemberValue(const MemberValue &) = delete;
  MemberValue &operator=(const MemberValue &) = delete;

  // Read from the text on first use, by whichever thread asks first.
  const nlohmann::json &tree() const;
  // The compact text the value came as; none for a value that came as a tree.
  const std::shared_ptr<const std::string> &text() const { return text_; }
  bool is_large() const;
  // Whether letting go of it frees a tree of many parts: worth a worker's time.
  bool costly_to_free() const;

private:
  mutable std::once_flag once_;
  mutable nlohmann::json tree_;
  mutable std::atomic<bool> built_{false};
  std::shared_ptr<const std::string> text_;
};

// A store's contents: each top-level value held apart, so that a writer can take a snapshot without
// copying the values and serialise it while the store goes on changing.
using StoreValue = std::shared_ptr<const MemberValue>;
using StoreMembers = std::map<std::string, StoreValue, std::less<>>;

StoreMembers to_members(nlohmann::json object);

// Takes the text gathered in its argument away, leaving it empty.
using Spill = std::function<void(std::string &)>;

// Appends `compact` (compact_text of a value) to `out` laid out as the file lays out a value that
// stands `depth` levels in: the same text serialize_store writes for it, made without the value.
// With `spill`, `out` is spilled at the end of a line whenever it holds `spill_at` bytes or more.
void append_indented(std::string &out, std::string_view compact, int depth,
                     const Spill &spill = nullptr, std::size_t spill_at = 0);

// The compact text kept for a member's value, when there is one.
using KeptText = std::function<std::shared_ptr<const std::string>(const std::string &key,
                                                                  const StoreValue &value)>;

// The file's text: two-blank indent, members of every object in byte order of their names,
// non-ASCII characters unescaped, no line break after the last brace. A member whose compact text
// `kept` gives is laid out from that text instead of its value.
// The text goes to `sink` in pieces of about a mebibyte, so writing a file of any size takes one
// small buffer.
void serialize_store(const StoreMembers &members, const KeptText &kept, const ContentSink &sink);

} // namespace shell::plugins::store
