#pragma once
// Plugins: named units with start, window-ready and exit hooks and a table of page commands.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/capabilities.hpp"
#include "shell/result.hpp"

namespace shell {

class Window;
class WebView;
class Resource;
using ResourceId = std::uint32_t;
namespace detail {
struct AppState;
struct ReplySlot;
} // namespace detail

// Who called: taken from the web view that carried the call, never from the message.
struct CallContext {
  PageContext page; // window label, web-view label, embedded or remote, page URL
};

// A stream of messages from a command to the page that opened it ({"__channel": n} in args).
// Copyable; usable from any thread; messages for a page that has since been replaced are dropped.
class Channel {
public:
  Channel(std::weak_ptr<detail::AppState> app, std::weak_ptr<WebView> webview,
          std::uint64_t page_generation, std::int64_t id);
  std::int64_t id() const { return id_; }
  void send(const nlohmann::json &message) const;

private:
  std::weak_ptr<detail::AppState> app_;
  std::weak_ptr<WebView> webview_;
  std::uint64_t generation_;
  std::int64_t id_;
};

// The answer to one call. Copyable; the first answer counts, later ones are ignored. May be
// answered later and from any thread. A reply for a page that has since been replaced is dropped.
class Responder {
public:
  explicit Responder(std::shared_ptr<detail::ReplySlot> slot);
  void ok(nlohmann::json value = nullptr) const;
  // Answers with a value already written as JSON text, `before` + `*text` + `after` (valid JSON;
  // it is not checked again), so a large value is neither copied into the reply nor serialised
  // twice: the shared text goes out as it is.
  void ok_serialized(std::string_view before, std::shared_ptr<const std::string> text,
                     std::string_view after) const;
  void err(std::string message) const;
  // Answers with the result: a value, or its error's message as the refusal text.
  void reply(const Result<nlohmann::json> &result) const;
  void reply(const Result<void> &result) const;

private:
  std::shared_ptr<detail::ReplySlot> slot_;
};

struct Call {
  std::string op;      // "<service>:<operation>"
  nlohmann::json args; // as the page sent it
  CallContext caller;
  std::vector<const GrantEntry *> grants; // the grant entries that admitted the call
  std::shared_ptr<WebView> webview;       // use on the main thread only
  App app;
  std::uint64_t resource_epoch = 0; // of the calling page's resource table when the call came

  // Moves the member `name` out of `args` (nothing when it is missing): a command that keeps a
  // large value takes it instead of copying it. Later reads of that member find null.
  std::optional<nlohmann::json> take_arg(std::string_view name) const;
  // The channel named by `value` when it is {"__channel": <integer>}.
  std::optional<Channel> channel(const nlohmann::json &value) const;
  // Keeps `resource` for the calling page and gives its id; nothing once that page has been
  // replaced (a command that finishes later must not leave it to the next page).
  std::optional<ResourceId> keep(std::shared_ptr<Resource> resource) const;
};

// Answers through its Responder, a refusal included (err, or reply with an Error); a handler does
// not throw to refuse.
using CommandHandler = std::function<void(const Call &, Responder)>;

struct Command {
  CommandHandler handler;
  bool async = false; // true: runs on the worker pool instead of the main thread
};

using CommandTable = std::map<std::string, Command, std::less<>>;

class Plugin {
public:
  explicit Plugin(std::string name) : name_(std::move(name)) {}
  virtual ~Plugin() = default;
  Plugin(const Plugin &) = delete;
  Plugin &operator=(const Plugin &) = delete;

  const std::string &name() const { return name_; }

  // While the application is built, before any window exists; `settings` is the definition's
  // plugin entry of this name (null when there is none). A failure stops the build.
  virtual Result<void> init(App &app, const nlohmann::json &settings) { return {}; }
  // For every window the shell creates, in registration order.
  virtual void window_ready(Window &window) {}
  // Before the process exits or restarts, in registration order.
  virtual void on_exit(App &app) {}
  // Scripts added at document start to the top frame of every page.
  virtual std::vector<std::string> page_scripts() const { return {}; }

  const CommandTable &commands() const { return commands_; }

protected:
  void add_command(std::string op, CommandHandler handler, bool async = false) {
    commands_[std::move(op)] = Command{std::move(handler), async};
  }

private:
  std::string name_;
  CommandTable commands_;
};

} // namespace shell
