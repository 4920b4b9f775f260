// The page's HTTP requests: "http:fetch" checks and keeps a request, "http:fetch-send" performs it
// on a worker thread, "http:fetch-read-body" hands over the body as text.

#include "shell/plugins.hpp"

#include "args.hpp"
#include "client.hpp"

#include <cstdlib>
#include <sstream>

#include "shell/window.hpp"

namespace shell::plugins {
namespace {

using http::Client;
using http::Request;
using http::Response;

// A checked request waiting to be sent. `canceled` is atomic because http:fetch-cancel sets it
// while the transfer is reading it on another thread.
struct PendingRequest : Resource {
  Request request;
  std::vector<const GrantEntry *> grants; // they point into the application's grants for good
  std::atomic<bool> canceled{false};
};

// The body as received, kept until http:fetch-read-body takes it and turns it into text.
struct ReceivedBody : Resource {
  std::string bytes;
};

constexpr std::size_t stream_chunk = 64 * 1024;

// Test builds only: the fixture site stands in for the real one.
void apply_test_overrides(http::ClientOptions &options) {
#ifdef SHELL_TEST_BUILD
  if (const char *ca = std::getenv("SHELL_TEST_CA_FILE"); ca && *ca)
    options.ca_file = ca;
  // A comma-separated list whose empty entries are skipped: "a,,b" gives two.
  if (const char *to = std::getenv("SHELL_TEST_CONNECT_TO"); to && *to) {
    std::stringstream list(to);
    for (std::string entry; std::getline(list, entry, ',');)
      if (!entry.empty())
        options.connect_to.push_back(entry);
  }
#else
  (void)options;
#endif
}

// Resource ids link the commands: http:fetch returns one for the kept request, http:fetch-send
// uses it up and returns another for the body, and http:fetch-read-body uses up that one.
class HttpPlugin final : public Plugin {
public:
  HttpPlugin() : Plugin("http") {
    add_command("http:fetch", [](const Call &c, Responder r) { create(c, r); });
    add_command(
        "http:fetch-send", [this](const Call &c, Responder r) { send(c, r); }, true);
    add_command(
        "http:fetch-read-body", [](const Call &c, Responder r) { read_body(c, r); }, true);
    add_command("http:fetch-cancel", [](const Call &c, Responder r) {
      const auto rid = rid_arg(c.args);
      if (!rid)
        return r.err(rid.error().message);
      // A request that has finished is no longer in the table, so a late cancel finds nothing and
      // still succeeds. A canceled one stays there until http:fetch-send sees the flag and removes
      // it.
      if (auto pending = c.webview->resources().get<PendingRequest>(*rid))
        pending->canceled = true;
      r.ok();
    });
  }

  // The client is made here because the cookie file's place comes from `app`. A jar that cannot be
  // opened becomes an init error instead of an exception.
  Result<void> init(App &app, const nlohmann::json &) override {
    http::ClientOptions options;
    options.cookie_file = app.paths().cache / ".cookies";
    apply_test_overrides(options);
    try {
      client_ = std::make_unique<Client>(std::move(options));
    } catch (const std::exception &e) {
      return Error{e.what()};
    }
    return {};
  }

private:
  // Checks only the shape of the arguments; create then judges the address, method and headers.
  static Result<Request> request_of(const nlohmann::json &args) {
    Request request;
    auto method = string_arg_or(args, "method", "GET");
    if (!method)
      return method.error();
    request.method = std::move(*method);
    auto url = string_arg(args, "url");
    if (!url)
      return url.error();
    request.url = std::move(*url);
    auto body = optional_string_arg(args, "body");
    if (!body)
      return body.error();
    request.body = std::move(*body);
    // Missing and null both mean no headers. A list of pairs keeps the order and allows a name to
    // appear twice.
    if (args.contains("headers") && !args["headers"].is_null()) {
      const auto &headers = args["headers"];
      if (!headers.is_array())
        return invalid_arg("headers", "a list of [name, value] pairs");
      for (const auto &pair : headers) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
          return invalid_arg("headers", "a list of [name, value] pairs");
        request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    }
    return request;
  }

  static void create(const Call &c, Responder &r) {
    auto request = request_of(c.args);
    if (!request)
      return r.err(request.error().message);
    auto pending = std::make_shared<PendingRequest>();
    pending->request = std::move(*request);
    const auto &grants = c.app.definition().grants;
    // An application without grants may fetch nothing. send relies on this: a request is kept only
    // if grants exist, so it dereferences them unchecked.
    if (!grants)
      return r.err("url not allowed on the configured scope: " + pending->request.url);
    if (auto refused = check_http_scope(*grants, c.grants, pending->request.url))
      return r.err(*refused);
    if (auto refused = http::check_request(pending->request))
      return r.err(*refused);
    // Kept with the request so that http:fetch-send judges each hop by the grants of the
    // http:fetch call, not by its own.
    pending->grants = c.grants;
    auto id = c.keep(pending);
    if (!id)
      return r.err("the page that made the request is gone");
    r.ok(*id);
  }

  void send(const Call &c, Responder &r) {
    const auto read_rid = rid_arg(c.args);
    if (!read_rid)
      return r.err(read_rid.error().message);
    const auto rid = *read_rid;
    auto &resources = c.webview->resources();
    // Fetched without taking it out, so that http:fetch-cancel can still find the request during
    // the transfer. Both outcomes below take it out, so a finished request cannot be sent again
    // under its id.
    auto pending = resources.get<PendingRequest>(rid);
    if (!pending)
      return r.err("request not found: no request is kept under this resource id");
    const Grants &grants = *c.app.definition().grants;
    auto in_scope = [&](std::string_view url) {
      return check_http_scope(grants, pending->grants, url);
    };
    Response response;
    try {
      response = client_->send(pending->request, in_scope, pending->canceled);
    } catch (const http::RequestError &e) {
      resources.take(rid);
      return r.err(e.what());
    }
    resources.take(rid);
    auto body = std::make_shared<ReceivedBody>();
    body->bytes = std::move(response.body);
    // Kept for the page that asked; a page that has replaced it never learns of this body.
    auto body_id = c.keep(body);
    if (!body_id)
      return r.err("the page that sent the request is gone");
    nlohmann::json headers = nlohmann::json::array();
    // Header bytes need not be UTF-8, and the JSON library throws when it serialises a string that
    // is not.
    for (auto &[name, value] : response.headers)
      headers.push_back({http::to_text_lossy(name), http::to_text_lossy(value)});
    r.ok({{"status", response.status},
          {"statusText", response.status_text},
          {"url", response.url},
          {"headers", std::move(headers)},
          {"rid", *body_id}});
  }

  static void read_body(const Call &c, Responder &r) {
    const auto rid = rid_arg(c.args);
    if (!rid)
      return r.err(rid.error().message);
    // Taking the body out means it can be read once; a second call with the same id gets the error
    // below.
    auto body = std::dynamic_pointer_cast<ReceivedBody>(c.webview->resources().take(*rid));
    if (!body)
      return r.err("response not found: no response body is kept under this resource id");
    // Converted as a whole before it is split: done per chunk, a character lying across a boundary
    // would be damaged.
    std::string text = http::to_text_lossy(body->bytes);
    auto channel =
        c.args.contains("streamChannel") ? c.channel(c.args["streamChannel"]) : std::nullopt;
    if (!channel)
      return r.ok(std::move(text));
    // Chunks end on character boundaries so that each one is text of its own.
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = std::min(text.size(), at + stream_chunk);
      // Bytes of the form 10xxxxxx continue a character. If a three-byte character starts at
      // 65535, `end` moves from 65536 to 65538; in valid UTF-8 it moves by three at most.
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
      channel->send(text.substr(at, end - at));
      at = end;
    }
    // Comes after the last chunk. An empty body sends no chunk, only this.
    r.ok();
  }

  // Empty until init succeeds. All sends share this one client and so its cookies.
  std::unique_ptr<Client> client_;
};

} // namespace

std::unique_ptr<Plugin> make_http_plugin() { return std::make_unique<HttpPlugin>(); }

} // namespace shell::plugins
