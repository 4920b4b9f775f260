#include "store.hpp"

#include "shell/json_parse.hpp"
#include "shell/plugins/atomic_write.hpp"
#include "store_file.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace shell::plugins::store {
namespace {

std::uint64_t next_version() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

// UTF-16 code units of the character whose UTF-8 form is `length` bytes long.
constexpr std::uint64_t units_of(std::size_t length) { return length == 4 ? 2 : 1; }

// Whether the eight bytes from `at` are all ASCII: one code unit each.
bool ascii_run(std::string_view text, std::size_t at) {
  std::uint64_t bytes;
  std::memcpy(&bytes, text.data() + at, sizeof bytes);
  return (bytes & 0x8080808080808080u) == 0;
}

// Bytes of the first `units` UTF-16 code units of the valid UTF-8 `text`.
std::optional<std::size_t> bytes_of_first(std::string_view text, std::uint64_t units) {
  std::size_t at = 0;
  std::uint64_t counted = 0;
  while (counted < units) {
    if (units - counted >= 8 && text.size() - at >= 8 && ascii_run(text, at)) {
      at += 8;
      counted += 8;
      continue;
    }
    if (at >= text.size())
      return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    counted += units_of(length);
    at += length;
  }
  if (counted != units || at > text.size())
    return std::nullopt;
  return at;
}

// Bytes of the last `units` UTF-16 code units of the valid UTF-8 `text`.
std::optional<std::size_t> bytes_of_last(std::string_view text, std::uint64_t units) {
  std::size_t end = text.size();
  std::uint64_t counted = 0;
  while (counted < units) {
    if (units - counted >= 8 && end >= 8 && ascii_run(text, end - 8)) {
      end -= 8;
      counted += 8;
      continue;
    }
    if (end == 0)
      return std::nullopt;
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    counted += units_of(end - start);
    end = start;
  }
  if (counted != units)
    return std::nullopt;
  return text.size() - end;
}

} // namespace

std::optional<std::string> apply_text_change(std::string_view held, const TextChange &change) {
  const auto head = bytes_of_first(held, change.prefix);
  const auto tail = bytes_of_last(held, change.suffix);
  if (!head || !tail || *head + *tail > held.size())
    return std::nullopt;
  std::string text;
  text.reserve(*head + change.middle.size() + *tail);
  text.append(held.substr(0, *head)).append(change.middle).append(held.substr(held.size() - *tail));
  return text;
}

Store::Store(std::filesystem::path path, nlohmann::json data, Clock &clock, Spawner spawn)
    : path_(std::move(path)), clock_(clock), spawn_(std::move(spawn)),
      data_(to_members(std::move(data))) {}

Store::~Store() { cancel_wait(); }

std::optional<nlohmann::json> Store::get(const std::string &key) const {
  StoreValue value;
  {
    std::lock_guard lock(data_mutex_);
    auto it = data_.find(key);
    if (it == data_.end())
      return std::nullopt;
    value = it->second;
  }
  return value->tree();
}

std::shared_ptr<const std::string> Store::get_text(const std::string &key) const {
  std::shared_ptr<TextSlot> slot;
  {
    std::lock_guard lock(data_mutex_);
    auto it = data_.find(key);
    if (it == data_.end())
      return nullptr;
    slot = slot_locked(key, it->second);
    if (slot->text)
      return slot->text;
  }
  make_text(slot);
  std::lock_guard lock(data_mutex_);
  return slot->text;
}

void Store::read_text(const std::string &key, std::optional<std::uint64_t> known,
                      std::function<void(KeyRead)> done) const {
  std::shared_ptr<TextSlot> slot;
  std::shared_ptr<const std::string> text;
  std::shared_ptr<const TextChange> from;
  {
    std::lock_guard lock(data_mutex_);
    auto it = data_.find(key);
    if (it == data_.end())
      return done({});
    slot = slot_locked(key, it->second);
    text = slot->text;
    from = slot->from;
  }
  // A slot's version never changes, so it is read without the lock.
  const std::uint64_t version = slot->version;
  if (known == version)
    return done({true, version, nullptr, nullptr});
  if (known && from && from->base == *known)
    return done({true, version, nullptr, std::move(from)});
  if (text)
    return done({true, version, std::move(text), nullptr});
  if (!slot->value->is_large()) {
    make_text(slot);
    std::unique_lock lock(data_mutex_);
    text = slot->text;
    lock.unlock();
    return done({true, version, std::move(text), nullptr});
  }
  bool start = false;
  {
    std::lock_guard lock(data_mutex_);
    text = slot->text;
    if (!text) {
      slot->waiting.push_back([done = std::move(done), version](auto made) {
        done({true, version, std::move(made), nullptr});
      });
      start = !std::exchange(slot->making, true);
    }
  }
  if (text)
    return done({true, version, std::move(text), nullptr});
  if (start)
    spawn_([self = shared_from_this(), slot] { self->make_text(slot); });
}

std::shared_ptr<Store::TextSlot> Store::slot_locked(const std::string &key,
                                                    const StoreValue &value) const {
  auto &slot = texts_[key];
  if (!slot || slot->value != value) {
    slot = std::make_shared<TextSlot>();
    slot->value = value;
    slot->version = next_version();
  }
  return slot;
}

void Store::make_text(const std::shared_ptr<TextSlot> &slot) const {
  std::unique_lock lock(data_mutex_);
  text_made_.wait(lock, [&] { return slot->text || !slot->writing; });
  if (!slot->text) {
    slot->writing = true;
    lock.unlock();
    std::shared_ptr<const std::string> text;
    try {
      // The slot's value never changes, so it is read without the lock.
      text = slot->value->text();
      if (!text)
        text = std::make_shared<const std::string>(compact_text(slot->value->tree()));
    } catch (...) {
      lock.lock();
      slot->writing = false;
      lock.unlock();
      text_made_.notify_all();
      throw;
    }
    lock.lock();
    slot->text = std::move(text);
    slot->writing = false;
  }
  auto text = slot->text;
  slot->making = false;
  std::vector<std::function<void(std::shared_ptr<const std::string>)>> waiting;
  waiting.swap(slot->waiting);
  lock.unlock();
  text_made_.notify_all();
  for (auto &done : waiting)
    done(text);
}

std::shared_ptr<const std::string> Store::kept_text(const std::string &key,
                                                    const StoreValue &value) const {
  std::shared_ptr<TextSlot> slot;
  {
    std::lock_guard lock(data_mutex_);
    auto it = texts_.find(key);
    if (it != texts_.end() && it->second->value == value && it->second->text)
      return it->second->layout ? it->second->layout : it->second->text;
    if (!value->is_large())
      return nullptr;
    // Made here and kept, so a read after this write finds it. Only while the key still holds
    // the value written; the write goes on with it all the same.
    auto now = data_.find(key);
    if (now != data_.end() && now->second == value)
      slot = slot_locked(key, value);
  }
  if (!slot) {
    slot = std::make_shared<TextSlot>();
    slot->value = value;
  }
  make_text(slot);
  std::lock_guard lock(data_mutex_);
  return slot->text;
}

bool Store::has(const std::string &key) const {
  std::lock_guard lock(data_mutex_);
  return data_.contains(key);
}

std::uint64_t Store::set(const std::string &key, nlohmann::json value) {
  auto held = std::make_shared<const MemberValue>(std::move(value));
  StoreValue old; // released outside the lock
  std::uint64_t version;
  {
    std::lock_guard lock(data_mutex_);
    auto &member = data_[key];
    old = std::exchange(member, held);
    texts_.erase(key);
    version = slot_locked(key, held)->version;
  }
  release(std::move(old), key, held);
  changed();
  return version;
}

void Store::change(const std::string &key, TextChange change,
                   std::function<void(Result<std::uint64_t>)> done) {
  std::shared_ptr<TextSlot> base;
  {
    std::lock_guard lock(data_mutex_);
    auto it = data_.find(key);
    if (it != data_.end()) {
      auto slot = slot_locked(key, it->second);
      if (slot->version == change.base && slot->text)
        base = std::move(slot);
    }
  }
  // Only a text this store handed out can be changed: the changer's counts are of that text.
  if (!base)
    return done(Error{changed_since_read});
  spawn_([self = shared_from_this(), key, base = std::move(base), change = std::move(change),
          done = std::move(done)]() mutable {
    auto applied = apply_text_change(*base->text, change);
    if (!applied)
      return done(Error{change_does_not_fit});
    auto text = std::make_shared<const std::string>(std::move(*applied));
    // Worth sending to a reader of the old text only while it is much smaller than the new one.
    std::shared_ptr<const TextChange> from;
    if (change.middle.size() <= text->size() / 4)
      from = std::make_shared<const TextChange>(std::move(change));
    // A text written as the store writes its own (members in name order, its escapes and
    // numbers) is kept as the value itself: nobody needs its tree until someone asks for it.
    // Any other text is read now; the changer still holds it as it wrote it, and the file gets a
    // text of the store's own making.
    StoreValue held;
    std::shared_ptr<const std::string> layout;
    if (is_compact_dump(*text)) {
      held = std::make_shared<const MemberValue>(text);
    } else {
      auto value = parse_json(*text);
      if (value.is_discarded())
        return done(Error{change_not_json});
      if (auto own = compact_text(value); own != *text)
        layout = std::make_shared<const std::string>(std::move(own));
      held = std::make_shared<const MemberValue>(std::move(value));
    }
    StoreValue old;
    std::uint64_t version = 0;
    {
      std::lock_guard lock(self->data_mutex_);
      auto it = self->data_.find(key);
      // Another change came first: this one was made from a text that is no longer the key's.
      if (it != self->data_.end() && it->second == base->value) {
        old = std::exchange(it->second, held);
        self->texts_.erase(key);
        auto slot = self->slot_locked(key, held);
        slot->text = std::move(text);
        slot->layout = std::move(layout);
        slot->from = std::move(from);
        version = slot->version;
      }
    }
    if (version == 0)
      return done(Error{changed_since_read});
    self->changed();
    done(version);
    // The value replaced is freed here, on this worker, once the changer has its answer.
    base.reset();
    old.reset();
  });
}

bool Store::erase(const std::string &key) {
  StoreValue old;
  {
    std::lock_guard lock(data_mutex_);
    auto it = data_.find(key);
    if (it == data_.end())
      return false;
    old = std::move(it->second);
    data_.erase(it);
    texts_.erase(key);
  }
  release(std::move(old), key, nullptr);
  changed();
  return true;
}

void Store::clear() {
  StoreMembers old;
  {
    std::lock_guard lock(data_mutex_);
    old.swap(data_);
    texts_.clear();
  }
  if (!old.empty())
    spawn_([old = std::move(old)] {});
  changed();
}

StoreMembers Store::snapshot() const {
  std::lock_guard lock(data_mutex_);
  return data_;
}

std::vector<std::string> Store::keys() const {
  std::vector<std::string> out;
  for (const auto &[key, value] : snapshot())
    out.push_back(key);
  return out;
}

std::vector<nlohmann::json> Store::values() const {
  std::vector<nlohmann::json> out;
  for (const auto &[key, value] : snapshot())
    out.push_back(value->tree());
  return out;
}

std::vector<std::pair<std::string, nlohmann::json>> Store::entries() const {
  std::vector<std::pair<std::string, nlohmann::json>> out;
  for (const auto &[key, value] : snapshot())
    out.emplace_back(key, value->tree());
  return out;
}

std::size_t Store::length() const {
  std::lock_guard lock(data_mutex_);
  return data_.size();
}

void Store::reload() {
  auto members = to_members(load_store_file(path_, std::chrono::system_clock::now()).data);
  {
    std::lock_guard lock(data_mutex_);
    data_.swap(members);
    texts_.clear();
  }
  if (!members.empty())
    spawn_([old = std::move(members)] {});
  make_texts_ahead();
}

void Store::release(StoreValue old, const std::string &key, const StoreValue &now) {
  // Only the last holder frees; a value someone still reads is merely let go of here. Scalars and
  // empty containers cost nothing to free.
  if (!(old && old.use_count() == 1 && old->costly_to_free()))
    old.reset();
  std::shared_ptr<TextSlot> slot;
  if (now && now->is_large()) {
    std::lock_guard lock(data_mutex_);
    auto it = data_.find(key);
    if (it != data_.end() && it->second == now) {
      slot = slot_locked(key, now);
      if (slot->text || std::exchange(slot->making, true))
        slot.reset();
    }
  }
  if (!old && !slot)
    return;
  spawn_([self = shared_from_this(), old = std::move(old), slot]() mutable {
    old.reset();
    if (slot)
      self->make_text(slot);
  });
}

void Store::make_texts_ahead() {
  std::vector<std::shared_ptr<TextSlot>> slots;
  {
    std::lock_guard lock(data_mutex_);
    for (const auto &[key, value] : data_) {
      if (!value->is_large())
        continue;
      auto slot = slot_locked(key, value);
      if (!slot->text && !std::exchange(slot->making, true))
        slots.push_back(std::move(slot));
    }
  }
  if (!slots.empty())
    spawn_([self = shared_from_this(), slots = std::move(slots)] {
      for (const auto &slot : slots)
        self->make_text(slot);
    });
}

void Store::save() {
  cancel_wait();
  write_now();
}

void Store::flush_on_exit() {
  cancel_wait();
  try {
    write_now();
  } catch (const std::exception &) {
    // Passed over: the exit goes on.
  }
}

// The clock is never called with timer_mutex_ held: its thread may be inside one of our callbacks,
// waiting for that mutex. A generation number tells a current wait from a superseded one.
void Store::changed() {
  if (!auto_save_)
    return;
  std::optional<TimerId> old;
  std::uint64_t generation;
  {
    std::lock_guard lock(timer_mutex_);
    generation = ++generation_;
    old = std::exchange(timer_, std::nullopt);
  }
  if (old)
    clock_.cancel(*old);
  std::weak_ptr<Store> weak = weak_from_this();
  TimerId id = clock_.schedule(auto_save_delay, [weak, generation] {
    if (auto self = weak.lock())
      self->auto_save_due(generation);
  });
  std::lock_guard lock(timer_mutex_);
  if (generation_ == generation)
    timer_ = id;
}

void Store::auto_save_due(std::uint64_t generation) {
  {
    std::lock_guard lock(timer_mutex_);
    if (generation_ != generation)
      return; // a later change started a new wait, or a save took its place
    timer_.reset();
  }
  std::weak_ptr<Store> weak = weak_from_this();
  spawn_([weak] {
    auto self = weak.lock();
    if (!self)
      return;
    try {
      self->write_now();
    } catch (const std::exception &) {
      // Dropped: the contents stay in memory and the next write writes them all again.
    }
  });
}

void Store::cancel_wait() {
  std::optional<TimerId> old;
  {
    std::lock_guard lock(timer_mutex_);
    ++generation_;
    old = std::exchange(timer_, std::nullopt);
  }
  if (old)
    clock_.cancel(*old);
}

void Store::write_now() {
  std::lock_guard file_lock(file_mutex_);
  const auto members = snapshot();
  const KeptText kept = [this](const std::string &key, const StoreValue &value) {
    return kept_text(key, value);
  };
  write_file_atomically(
      path_, [&](const ContentSink &sink) { serialize_store(members, kept, sink); }, 0600);
}

StoreCollection::StoreCollection(std::filesystem::path data_dir, Clock &clock, Spawner spawn)
    : data_dir_(std::move(data_dir)), clock_(clock), spawn_(std::move(spawn)) {}

std::shared_ptr<Store> StoreCollection::open(std::string_view name, bool auto_save) {
  if (auto refused = check_store_name(name))
    throw std::invalid_argument(*refused);
  std::lock_guard lock(mutex_);
  auto it = stores_.find(name);
  if (it == stores_.end()) {
    const auto path = data_dir_ / std::string(name);
    // Left by a save that a kill cut short; no write to this file can be running before it opens.
    remove_stale_temporaries(path);
    auto loaded = load_store_file(path, std::chrono::system_clock::now());
    auto store = std::make_shared<Store>(path, std::move(loaded.data), clock_, spawn_);
    store->make_texts_ahead();
    it = stores_.emplace(std::string(name), std::move(store)).first;
  }
  if (auto_save)
    it->second->enable_auto_save();
  return it->second;
}

std::shared_ptr<Store> StoreCollection::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = stores_.find(name);
  return it == stores_.end() ? nullptr : it->second;
}

void StoreCollection::save_all() {
  std::vector<std::shared_ptr<Store>> all;
  {
    std::lock_guard lock(mutex_);
    for (const auto &[name, store] : stores_)
      all.push_back(store);
  }
  for (const auto &store : all)
    store->flush_on_exit();
}

} // namespace shell::plugins::store
