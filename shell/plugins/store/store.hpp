#pragma once
// Named key-value stores kept in memory and written whole to their files: at once on save, 100 ms
// after the last change when auto-save is on, and once more when the application exits.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/clock.hpp"
#include "shell/result.hpp"
#include "store_file.hpp"

namespace shell::plugins::store {

// Runs a task off the calling thread (the application's worker pool).
using Spawner = std::function<void(std::function<void()>)>;

inline constexpr std::chrono::milliseconds auto_save_delay{100};

// A change of a value's text, as a reader that holds the text of version `base` describes it: the
// new text keeps the first `prefix` and the last `suffix` UTF-16 code units of that text and has
// `middle` between them.
struct TextChange {
  std::uint64_t base = 0;
  std::uint64_t prefix = 0;
  std::uint64_t suffix = 0;
  std::string middle;
};

// What a read of one key found. Every value a key holds has a version of its own, never given to
// another value of any store for the life of the application.
struct KeyRead {
  bool exists = false;
  std::uint64_t version = 0; // 0 for a missing key
  // The value's compact text; none for a missing key, and none when the reader said it holds the
  // text of this very version already.
  std::shared_ptr<const std::string> text;
  // Instead of the text, when the reader holds the text this version was changed from: the
  // change that made this one of it.
  std::shared_ptr<const TextChange> change;
};

inline constexpr const char *changed_since_read = "the value changed since it was read";
inline constexpr const char *change_does_not_fit =
    "the change does not fit the value it was read as";
inline constexpr const char *change_not_json = "the changed value is not valid JSON";

// The text `change` makes of `held`; nothing when its counts run past the text or cut through a
// character.
std::optional<std::string> apply_text_change(std::string_view held, const TextChange &change);

class Store : public std::enable_shared_from_this<Store> {
public:
  Store(std::filesystem::path path, nlohmann::json data, Clock &clock, Spawner spawn);
  Store(const Store &) = delete;
  Store &operator=(const Store &) = delete;
  ~Store();

  const std::filesystem::path &path() const { return path_; }
  void enable_auto_save() { auto_save_ = true; }

  // Every value handed out is a copy; later changes of the store do not reach it.
  std::optional<nlohmann::json> get(const std::string &key) const;
  // The value's compact JSON text, made once per value and kept until the key changes.
  std::shared_ptr<const std::string> get_text(const std::string &key) const;
  // The key's value as text, with its version, handed to `done`: at once when the text is kept,
  // the value is small, or the reader holds version `known` already; else once a worker has made
  // the text. The read is of the value the key held at the call, whatever changes come meanwhile.
  void read_text(const std::string &key, std::optional<std::uint64_t> known,
                 std::function<void(KeyRead)> done) const;
  bool has(const std::string &key) const;
  // Returns the new value's version.
  std::uint64_t set(const std::string &key, nlohmann::json value);
  // Applies `change` to the text of the key's value, on a worker: the new text is read as the new
  // value and kept as its text as it is. `done` gets the new version, or a refusal (the texts
  // above) that left the store as it was.
  void change(const std::string &key, TextChange change,
              std::function<void(Result<std::uint64_t>)> done);
  bool erase(const std::string &key);
  void clear();
  std::vector<std::string> keys() const;
  std::vector<nlohmann::json> values() const;
  std::vector<std::pair<std::string, nlohmann::json>> entries() const;
  std::size_t length() const;

  // Has a worker make the compact text of every large value that has none yet.
  void make_texts_ahead();

  // Replaces the contents with the file's (see load_store_file). Throws std::system_error.
  void reload();
  // Writes the whole store now and drops a waiting auto-save. Throws std::system_error.
  void save();
  // Exit: writes the whole store, changed or not, and drops a waiting auto-save. Failures are
  // dropped.
  void flush_on_exit();

private:
  StoreMembers snapshot() const;
  void changed();
  void auto_save_due(std::uint64_t generation);
  void write_now();
  void cancel_wait();

  const std::filesystem::path path_;
  Clock &clock_;
  Spawner spawn_;
  bool auto_save_ = false;

  // A replaced value goes to a worker to be freed: a large tree takes long to take apart. The
  // same worker makes the compact text of the new value when it is large, so neither a read nor
  // a write has to.
  void release(StoreValue old, const std::string &key, const StoreValue &now);

  // The compact text of one value of a key: made at most once, by whoever comes first; those
  // who come while it is being made wait for it.
  struct TextSlot {
    StoreValue value;
    std::uint64_t version = 0; // the value's; set when the slot is made, never changed
    // The store's own text of the value, when `text` is a changer's text written otherwise
    // (members out of name order, other number forms): the file is laid out from this one.
    std::shared_ptr<const std::string> layout;
    std::shared_ptr<const std::string> text;
    // The change a changer made this text by, from the text of version `from->base`, while it is
    // small beside the text: a reader holding that text is sent the change instead.
    std::shared_ptr<const TextChange> from;
    bool making = false;  // a worker has been asked to make it
    bool writing = false; // someone is making it now: others wait for that instead of doing it too
    std::vector<std::function<void(std::shared_ptr<const std::string>)>> waiting;
  };
  // The slot of the key's current value (made anew when the key holds another value now). Called
  // with data_mutex_ held.
  std::shared_ptr<TextSlot> slot_locked(const std::string &key, const StoreValue &value) const;
  // Makes the slot's text (unless it is there already, or waits while another thread makes it)
  // and hands it to those waiting.
  void make_text(const std::shared_ptr<TextSlot> &slot) const;
  std::shared_ptr<const std::string> kept_text(const std::string &key,
                                               const StoreValue &value) const;

  // Held only to read or swap member pointers, never while serialising or copying a value.
  mutable std::mutex data_mutex_;
  StoreMembers data_;
  // Compact text of a member's current value, by key; dropped whenever that key changes.
  mutable std::map<std::string, std::shared_ptr<TextSlot>, std::less<>> texts_;
  mutable std::condition_variable text_made_; // with data_mutex_: some slot's text is made

  std::mutex timer_mutex_;
  std::optional<TimerId> timer_;
  std::uint64_t generation_ = 0;

  std::mutex file_mutex_; // one write at a time; each write takes the newest contents
};

// All stores of the application by name; the same name gives the same store for the life of the
// application.
class StoreCollection {
public:
  StoreCollection(std::filesystem::path data_dir, Clock &clock, Spawner spawn);

  // `name` must pass check_store_name. Reads the file on first use. Throws std::invalid_argument
  // for a refused name and std::system_error for an unreadable file.
  std::shared_ptr<Store> open(std::string_view name, bool auto_save);
  std::shared_ptr<Store> find(std::string_view name) const;
  // Exit: every open store is written; a store that cannot be written is passed over.
  void save_all();

private:
  std::filesystem::path data_dir_;
  Clock &clock_;
  Spawner spawn_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Store>, std::less<>> stores_;
};

} // namespace shell::plugins::store
