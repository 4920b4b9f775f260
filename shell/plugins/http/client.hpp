#pragma once
// The HTTP client behind the page's requests: HTTPS only, TLS always verified, redirects followed
// one hop at a time so that every address the request visits passes the caller's scope.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cookie_jar.hpp"

namespace shell::plugins::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
};

struct Response {
  long status = 0;
  std::string status_text;
  std::string url; // after redirects
  HeaderList headers;
  std::string body; // raw bytes as received (content coding removed)
};

// Failures of a request, with the plain text the page receives.
class RequestError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view canceled_text = "Request canceled";

// Nothing when `url` may be visited, else the refusal text.
using ScopeCheck = std::function<std::optional<std::string>(std::string_view url)>;

struct ClientOptions {
  std::filesystem::path cookie_file;
  std::chrono::milliseconds timeout{60'000};
  std::chrono::milliseconds connect_timeout{15'000};
  int max_redirects = 10;
  // Test builds only: extra trust anchors and CURLOPT_CONNECT_TO entries
  // ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT").
  std::optional<std::string> ca_file;
  std::vector<std::string> connect_to;
};

// Refusal text for a request that must not be sent as given (bad method, header name or value), or
// nothing.
std::optional<std::string> check_request(const Request &request);

// Turns received bytes into text, replacing invalid UTF-8 with U+FFFD.
std::string to_text_lossy(std::string_view bytes);

class Client {
public:
  // Opens the cookie jar; throws what CookieJar throws.
  explicit Client(ClientOptions options);

  // Performs `request` and follows redirects. `in_scope` is asked before every hop, the first one
  // included. Throws RequestError (canceled_text once `canceled` is set). Blocking: call it off the
  // main thread.
  Response send(const Request &request, const ScopeCheck &in_scope,
                const std::atomic<bool> &canceled);

  CookieJar &cookies() { return jar_; }

private:
  struct Hop;
  Hop perform(const Request &request, const std::atomic<bool> &canceled);

  ClientOptions options_;
  CookieJar jar_;
};

} // namespace shell::plugins::http
