#pragma once
// Capability grants and the check that every page call passes before a service sees it.
// The tables are built once before the first window exists and never change afterwards, so
// readers share them (std::shared_ptr<const Grants>) without a lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

// Where a calling page must come from: the shell's own origin, or a remote page whose full URL
// matches a URL pattern such as "http://localhost:*".
struct EmbeddedContext {
  bool operator==(const EmbeddedContext &) const = default;
};
struct RemoteContext {
  std::string url_pattern;
  bool operator==(const RemoteContext &) const = default;
};
using CallingContext = std::variant<EmbeddedContext, RemoteContext>;

struct GrantEntry {
  CallingContext context;
  std::vector<std::string> windows;   // label globs
  std::vector<std::string> webviews;  // label globs
  std::optional<std::uint64_t> scope; // key into Grants::scopes
};

// Values are JSON maps such as {"url": "https://*example.com"} or {"path": "$RESOURCE/**"}.
struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

using GrantTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct Grants {
  GrantTable grants;  // operation name ("<service>:<operation>") -> entries
  GrantTable denials; // same shape; a listed operation is refused outright
  std::map<std::uint64_t, Scope> scopes;
  std::map<std::string, Scope, std::less<>> service_scopes; // service name -> scope
};

// Who is calling, always taken from the web view that carried the call.
struct PageContext {
  std::string window_label;
  std::string webview_label;
  bool embedded = false; // page on the embedded origin (see shell/origins.hpp)
  std::string url;       // the page's full URL
};

using CheckResult = std::variant<std::vector<const GrantEntry *>, std::string>;

// Denial, grant lookup, context match, label match. Yields the matching entries (pointers into
// `grants`) or the refusal text "Command <op> not allowed by ACL".
CheckResult check_capability(const Grants &grants, std::string_view op, const PageContext &page);

// Scope of the HTTP client: the scopes named by `entries` plus the "http" service-wide scope.
// Nothing means allowed; otherwise "url not allowed on the configured scope: <url>".
std::optional<std::string> check_http_scope(const Grants &grants,
                                            const std::vector<const GrantEntry *> &entries,
                                            std::string_view url);

// Scope of the opener ("opener" service-wide): glob over the whole URL text. An allow value that
// names no "app" admits only a call that names no program either. Nothing means allowed;
// otherwise "Not allowed to open url <url>".
std::optional<std::string> check_opener_scope(const Grants &grants, std::string_view url,
                                              std::optional<std::string_view> with = std::nullopt);

// Scope of a file-system service (`service`-wide plus the scopes named by `entries`): each value's
// "path" is a glob over the whole path, in which a leading "$RESOURCE" stands for `resource_dir`
// (taken literally). `path` must be canonical already, so that no "..", "." or symbolic link
// leads out of what the glob admits. Nothing means allowed; otherwise "forbidden path: <path>".
std::optional<std::string> check_path_scope(const Grants &grants,
                                            const std::vector<const GrantEntry *> &entries,
                                            std::string_view service, std::string_view path,
                                            std::string_view resource_dir);

} // namespace shell
