// Page calls: who may call, the capability check, the command, the answer.

#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "app_state.hpp"
#include "shell/call_text.hpp"
#include "shell/capabilities.hpp"
#include "shell/failure.hpp"
#include "shell/window.hpp"

namespace shell {

namespace detail {

namespace {

// Runs `fn` with the web view on the main thread if it still shows the page of `generation`:
// what was meant for a page that has been replaced or closed goes with it.
template <class Fn>
void on_same_page(const std::weak_ptr<AppState> &app, std::weak_ptr<WebView> webview,
                  std::uint64_t generation, Fn fn) {
  auto state = app.lock();
  if (!state)
    return;
  auto run = [webview = std::move(webview), generation, fn = std::move(fn)]() mutable {
    auto view = webview.lock();
    if (view && view->page_generation() == generation)
      fn(*view);
  };
  if (state->backend->is_main_thread())
    run();
  else
    state->backend->post(std::move(run));
}

// `Message` is the reply as JSON, or as its JSON text.
template <class Message>
void deliver_reply(const std::shared_ptr<ReplySlot> &slot, Message message) {
  on_same_page(slot->app, slot->webview, slot->generation,
               [slot, message = std::move(message)](WebView &webview) {
                 if (slot->sink) {
                   if constexpr (std::is_same_v<Message, std::string>)
                     slot->sink->answer(message);
                   else
                     slot->sink->answer(
                         message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
                 } else if constexpr (std::is_same_v<Message, std::string>) {
                   webview.deliver_text(message);
                 } else {
                   webview.deliver(message);
                 }
               });
}

} // namespace

void AppState::page_message(WebView &webview, std::string_view text, bool top_frame,
                            std::shared_ptr<ReplySink> sink) {
  // Nothing from another frame is even read.
  if (!top_frame)
    return;
  auto message = nlohmann::json::parse(text, nullptr, false);
  // A call that cannot be read but says which it is gets an answer, so its caller is not left
  // waiting; the answer goes through the same checks as any call.
  if (message.is_discarded())
    message = unreadable_call_message(text);
  page_call(webview, std::move(message), top_frame, std::move(sink));
}

void AppState::page_call(WebView &webview, nlohmann::json message, bool top_frame,
                         std::shared_ptr<ReplySink> sink) {
  // Frames other than the top one, and pages on any other origin, get nothing at all.
  if (!top_frame)
    return;
  const std::string url = webview.url();
  const PageOrigin origin = own_origins.classify(url);
  if (origin == PageOrigin::foreign)
    return;
  if (message.is_discarded() || !message.is_object())
    return;
  const auto id_field = message.find("id");
  if (id_field == message.end() || !id_field->is_number_integer())
    return;

  auto slot = std::make_shared<ReplySlot>();
  slot->app = weak_from_this();
  slot->webview = webview.weak_from_this();
  slot->generation = webview.page_generation();
  slot->id = id_field->get<std::int64_t>();
  slot->sink = std::move(sink);
  Responder responder(slot);

  const auto op_field = message.find("op");
  if (op_field == message.end() || !op_field->is_string()) {
    responder.err("the call names no operation");
    return;
  }
  if (op_field->get_ref<const std::string &>() == unreadable_call) {
    responder.err("the call could not be read");
    return;
  }

  // The arguments are moved, never copied: they may hold a large value.
  nlohmann::json args;
  if (auto args_field = message.find("args"); args_field != message.end())
    args = std::move(*args_field);
  Call call{.op = op_field->get<std::string>(),
            .args = std::move(args),
            .caller = CallContext{PageContext{.window_label = webview.window().label(),
                                              .webview_label = webview.label(),
                                              .embedded = origin == PageOrigin::embedded,
                                              .url = url}},
            .grants = {},
            .webview = webview.shared_from_this(),
            .app = handle(),
            .resource_epoch = webview.resources().epoch()};

  if (!definition.grants) {
    responder.err("Command " + call.op + " not allowed by ACL");
    return;
  }
  auto checked = check_capability(*definition.grants, call.op, call.caller.page);
  if (auto *refusal = std::get_if<std::string>(&checked)) {
    responder.err(*refusal);
    return;
  }
  call.grants = std::get<std::vector<const GrantEntry *>>(std::move(checked));

  std::shared_ptr<Plugin> owner;
  Command command;
  {
    std::lock_guard lock(plugins_mutex);
    for (const auto &plugin : plugins) {
      if (auto it = plugin->commands().find(call.op); it != plugin->commands().end()) {
        owner = plugin;
        command = it->second;
        break;
      }
    }
  }
  if (!owner || !command.handler) {
    responder.err("unknown command " + call.op);
    return;
  }

  // Handlers refuse through the responder. What still escapes one (a reported failure, memory or
  // a library's exception) must not leave the call unanswered or end the thread.
  auto invoke = [owner, handler = command.handler, call = std::move(call), responder]() mutable {
    try {
      handler(call, responder);
    } catch (const Failure &) {
      responder.err("the command " + call.op + " failed");
    } catch (const std::exception &e) {
      responder.err(e.what());
    }
  };
  if (command.async)
    workers->submit(std::move(invoke));
  else
    invoke();
}

void AppState::deliver_event(std::string_view event, const nlohmann::json &payload,
                             std::optional<std::string_view> target) {
  const nlohmann::json message = {{"kind", "event"}, {"event", event}, {"payload", payload}};
  for (const auto &[_, window] : windows) {
    auto webview = window->webview();
    if (!webview)
      continue;
    // A target names a window or a web view; either way, only that page hears it.
    if (target && window->label() != *target && webview->label() != *target)
      continue;
    bool listening = false;
    {
      std::lock_guard lock(listeners_mutex);
      if (auto it = listeners.find(webview.get()); it != listeners.end())
        for (const auto &[id, name] : it->second)
          if (name == event)
            listening = true;
    }
    // One message per page; the page hands it to each of its own listeners.
    if (listening)
      webview->deliver(message);
  }
}

void AppState::drop_page(const WebView &webview) {
  std::lock_guard lock(listeners_mutex);
  listeners.erase(&webview);
}

} // namespace detail

Responder::Responder(std::shared_ptr<detail::ReplySlot> slot) : slot_(std::move(slot)) {}

void Responder::ok(nlohmann::json value) const {
  if (slot_->answered.exchange(true))
    return;
  detail::deliver_reply(
      slot_, nlohmann::json{
                 {"kind", "reply"}, {"id", slot_->id}, {"ok", true}, {"value", std::move(value)}});
}

void Responder::ok_serialized(std::string_view before, std::shared_ptr<const std::string> text,
                              std::string_view after) const {
  if (slot_->answered.exchange(true))
    return;
  std::string head =
      R"({"kind":"reply","id":)" + std::to_string(slot_->id) + R"(,"ok":true,"value":)";
  head += before;
  std::string tail(after);
  tail += '}';
  detail::on_same_page(slot_->app, slot_->webview, slot_->generation,
                       [slot = slot_, head = std::move(head), text = std::move(text),
                        tail = std::move(tail)](WebView &webview) mutable {
                         if (slot->sink)
                           return slot->sink->answer_shared(std::move(head), std::move(text),
                                                            std::move(tail));
                         head.reserve(head.size() + text->size() + tail.size());
                         webview.deliver_text(head.append(*text).append(tail));
                       });
}

void Responder::err(std::string message) const {
  if (slot_->answered.exchange(true))
    return;
  detail::deliver_reply(slot_, nlohmann::json{{"kind", "reply"},
                                              {"id", slot_->id},
                                              {"ok", false},
                                              {"error", std::move(message)}});
}

void Responder::reply(const Result<nlohmann::json> &result) const {
  if (result)
    ok(result.value());
  else
    err(result.error().message);
}

void Responder::reply(const Result<void> &result) const {
  if (result)
    ok(nullptr);
  else
    err(result.error().message);
}

Channel::Channel(std::weak_ptr<detail::AppState> app, std::weak_ptr<WebView> webview,
                 std::uint64_t page_generation, std::int64_t id)
    : app_(std::move(app)), webview_(std::move(webview)), generation_(page_generation), id_(id) {}

void Channel::send(const nlohmann::json &message) const {
  detail::on_same_page(
      app_, webview_, generation_,
      [text = nlohmann::json{{"kind", "channel"}, {"channel", id_}, {"message", message}}](
          WebView &webview) { webview.deliver(text); });
}

std::optional<ResourceId> Call::keep(std::shared_ptr<Resource> resource) const {
  if (!webview)
    return std::nullopt;
  return webview->resources().add_for(resource_epoch, std::move(resource));
}

std::optional<nlohmann::json> Call::take_arg(std::string_view name) const {
  if (!args.is_object())
    return std::nullopt;
  auto it = args.find(std::string(name));
  if (it == args.end())
    return std::nullopt;
  // Every Call is its own object (the dispatcher hands each handler one it owns), so taking a
  // member changes nothing another reader shares.
  return std::exchange(const_cast<nlohmann::json &>(*it), nullptr);
}

std::optional<Channel> Call::channel(const nlohmann::json &value) const {
  if (!value.is_object() || value.size() != 1)
    return std::nullopt;
  auto it = value.find("__channel");
  if (it == value.end() || !it->is_number_integer())
    return std::nullopt;
  return Channel(app.state(), webview, webview ? webview->page_generation() : 0,
                 it->get<std::int64_t>());
}

} // namespace shell
