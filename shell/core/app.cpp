#include "shell/app.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <source_location>
#include <sys/stat.h>
#include <unistd.h>

#include "app_state.hpp"
#include "shell/bundle.hpp"
#include "shell/failure.hpp"
#include "shell/window.hpp"

namespace shell {

std::shared_ptr<Window> App::window(std::string_view label) const {
  auto it = state_->windows.find(label);
  return it == state_->windows.end() ? nullptr : it->second;
}

std::shared_ptr<WebView> App::webview(std::string_view label) const {
  for (const auto &[_, window] : state_->windows)
    if (auto wv = window->webview(); wv && wv->label() == label)
      return wv;
  return nullptr;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  std::vector<std::shared_ptr<Window>> all;
  for (const auto &[_, window] : state_->windows)
    all.push_back(window);
  return all;
}

void App::emit(std::string_view event, const nlohmann::json &payload) const {
  if (on_main_thread()) {
    state_->deliver_event(event, payload);
    return;
  }
  std::weak_ptr<detail::AppState> weak = state_;
  run_on_main([weak, event = std::string(event), payload] {
    if (auto state = weak.lock())
      state->deliver_event(event, payload);
  });
}

void App::emit_to(std::string_view target, std::string_view event,
                  const nlohmann::json &payload) const {
  if (on_main_thread()) {
    state_->deliver_event(event, payload, target);
    return;
  }
  std::weak_ptr<detail::AppState> weak = state_;
  run_on_main([weak, target = std::string(target), event = std::string(event), payload] {
    if (auto state = weak.lock())
      state->deliver_event(event, payload, target);
  });
}

std::uint64_t App::listen(const WebView &page, std::string event) const {
  std::lock_guard lock(state_->listeners_mutex);
  const auto id = state_->next_listener++;
  state_->listeners[&page][id] = std::move(event);
  return id;
}

void App::unlisten(const WebView &page, std::uint64_t id) const {
  std::lock_guard lock(state_->listeners_mutex);
  if (auto it = state_->listeners.find(&page); it != state_->listeners.end())
    it->second.erase(id);
}

Menu App::menu() const { return state_->menu; }

void App::set_menu(Menu menu) {
  state_->menu = std::move(menu);
  state_->backend->set_app_menu(state_->menu);
}

void App::on_menu_event(MenuEventHandler handler) {
  state_->menu_handlers.push_back(std::move(handler));
}

void App::dispatch_menu_event(const MenuEvent &event) {
  // Copied: a handler may register further handlers.
  auto handlers = state_->menu_handlers;
  App self(state_);
  for (auto &handler : handlers)
    handler(self, event);
}

std::shared_ptr<Plugin> App::find_plugin(std::string_view name) const {
  std::lock_guard lock(state_->plugins_mutex);
  for (const auto &plugin : state_->plugins)
    if (plugin->name() == name)
      return plugin;
  return nullptr;
}

Result<void> App::register_plugin(std::unique_ptr<Plugin> plugin) {
  std::lock_guard lock(state_->plugins_mutex);
  std::shared_ptr<Plugin> owned = std::move(plugin);
  auto entry = state_->definition.plugins.find(owned->name());
  const nlohmann::json settings =
      entry == state_->definition.plugins.end() ? nlohmann::json() : entry->second;
  App self(state_);
  if (auto started = owned->init(self, settings); !started)
    return started.error();
  auto &list = state_->plugins;
  std::erase_if(list, [&](const auto &p) { return p->name() == owned->name(); });
  list.push_back(std::move(owned));
  return {};
}

void App::run_on_main(std::function<void()> fn) const { state_->backend->post(std::move(fn)); }

void App::spawn(std::function<void()> fn) const { state_->workers->submit(std::move(fn)); }

Clock &App::clock() const { return *state_->clock; }

bool App::on_main_thread() const { return state_->backend->is_main_thread(); }

void App::exit(int code) const {
  if (!on_main_thread()) {
    std::weak_ptr<detail::AppState> weak = state_;
    run_on_main([weak, code] {
      if (auto state = weak.lock())
        App(state).exit(code);
    });
    return;
  }
  state_->run_exit_hooks();
  state_->backend->quit(code);
}

namespace {
// The arguments the process was started with, as the kernel keeps them.
std::vector<std::string> own_arguments();
} // namespace

std::string running_executable() {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0)
    return {};
  std::string path(exe, static_cast<std::size_t>(n));
  // A program whose file was replaced while it ran is named as deleted; the new file lives at
  // the same path.
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted))
    path.resize(path.size() - deleted.size());
  return path;
}

const std::string &App::executable() const { return state_->executable; }

namespace {
// The start of an ELF header: identification, type and machine.
using ElfStart = std::array<unsigned char, EI_NIDENT + 4>;

// The start of the ELF header of `path`; nothing when the file is not an ELF file. Sets
// `unreadable` instead when it cannot be read at all: a program may be run without being read.
std::optional<ElfStart> elf_start(const char *path, bool &unreadable) {
  unreadable = false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    unreadable = true;
    return std::nullopt;
  }
  ElfStart start{};
  const ssize_t n = ::pread(fd, start.data(), start.size(), 0);
  ::close(fd);
  if (n < 0)
    unreadable = true;
  if (n != static_cast<ssize_t>(start.size()) || std::memcmp(start.data(), ELFMAG, SELFMAG) != 0)
    return std::nullopt;
  return start;
}

// 0 when `path` may be a program that this machine can start in place of the running one: an
// executable regular file, an ELF program of the running one's class, byte order and machine, as
// far as can be seen (what cannot be read is left to the exec). Otherwise the errno value the
// exec would fail with.
int unrunnable(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno;
  if (!S_ISREG(st.st_mode))
    return EACCES;
  if (::access(path.c_str(), X_OK) != 0)
    return errno;
  bool unreadable = false;
  const auto program = elf_start(path.c_str(), unreadable);
  if (unreadable)
    return 0;
  if (!program)
    return ENOEXEC;
  std::uint16_t type = 0;
  std::memcpy(&type, program->data() + EI_NIDENT, sizeof type);
  if (type != ET_EXEC && type != ET_DYN)
    return ENOEXEC;
  const auto running = elf_start("/proc/self/exe", unreadable);
  if (!running)
    return 0;
  const bool same =
      (*program)[EI_CLASS] == (*running)[EI_CLASS] && (*program)[EI_DATA] == (*running)[EI_DATA] &&
      std::memcmp(program->data() + EI_NIDENT + 2, running->data() + EI_NIDENT + 2, 2) == 0;
  return same ? 0 : ENOEXEC;
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty())
    args.push_back(std::move(current));
  return args;
}
} // namespace

Result<void> App::restart() const {
  if (!on_main_thread()) {
    // Exit hooks and the replacement of the process belong to the main thread; this thread
    // waits for the outcome, which comes back only when the restart could not be done.
    auto outcome = std::make_shared<std::promise<Result<void>>>();
    auto done = outcome->get_future();
    App self = *this;
    run_on_main([self, outcome] { outcome->set_value(self.restart()); });
    return done.get();
  }
  auto args = own_arguments();
  if (args.empty())
    return Error{"cannot restart: the program's arguments are unknown"};
  std::string path = state_->executable;
  if (path.empty())
    return Error{"cannot restart: the program's path is unknown"};
  // In a bundle, the program to start is the one its descriptor names: a new bundle may name
  // another one.
  const auto dir = std::filesystem::path(path).parent_path();
  if (auto bundle = read_bundle_descriptor(dir))
    path = (dir / bundle->executable).string();
  // The exit hooks close the loopback server and flush the store for good: whatever can keep
  // the exec from working is looked at before they run, while the program can still go on.
  if (const int error = unrunnable(path))
    return Error{"cannot restart " + path + ": " + std::strerror(error)};

  state_->run_exit_hooks();
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(path.c_str(), argv.data());
  // Half shut, the program cannot run on.
  report_failure("the restart failed after the exit hooks had run",
                 "cannot restart " + path + ": " + std::strerror(errno),
                 std::source_location::current());
  std::fflush(nullptr);
  std::_Exit(101);
}

const Paths &App::paths() const { return state_->paths; }

const Definition &App::definition() const { return state_->definition; }

void App::set_loopback_port(std::uint16_t port) const {
  state_->own_origins.set_loopback_port(port);
}

const PageOrigins &App::origins() const { return state_->own_origins; }

Backend &App::backend() const { return *state_->backend; }

} // namespace shell
