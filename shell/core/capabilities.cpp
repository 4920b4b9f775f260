/*
 * Decides whether a page may run a command and whether the URL or path it passes lies within the
 * granted scopes. check_capability yields the grant entries that fit the page, and the http and
 * path checks take such entries to find the named scopes, adding the service's own. The opener
 * check uses the service's scope alone. Everything starts out refused: a deny match wins over an
 * allow match, and no match refuses. The scope checks return nothing for permission and a message
 * for refusal.
 */
#include "shell/capabilities.hpp"

#include <algorithm>

#include "glob.hpp"
#include "url.hpp"
#include "url_pattern.hpp"

namespace shell {
namespace {

std::string refusal(std::string_view op) {
  std::string text = "Command ";
  text += op;
  text += " not allowed by ACL";
  return text;
}

// An empty pattern list matches no label.
bool any_glob(const std::vector<std::string> &patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [label](const std::string &p) { return glob::match(p, label); });
}

// The text of a scope value's key, when the value is a map holding a text there.
std::optional<std::string_view> text_at(const nlohmann::json &value, const char *key) {
  // Values of another shape give nothing and so match nothing. The returned view points into the
  // JSON value and must not outlive it.
  if (!value.is_object())
    return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string())
    return std::nullopt;
  return std::string_view(it->get_ref<const std::string &>());
}

// Collects pointers into the grants, not copies, so the lists are valid only while the grants stay
// unchanged.
void gather(const Scope &scope, std::vector<const nlohmann::json *> &allow,
            std::vector<const nlohmann::json *> &deny) {
  for (const auto &v : scope.allow)
    allow.push_back(&v);
  for (const auto &v : scope.deny)
    deny.push_back(&v);
}

void gather_service(const Grants &grants, std::string_view service,
                    std::vector<const nlohmann::json *> &allow,
                    std::vector<const nlohmann::json *> &deny) {
  if (auto it = grants.service_scopes.find(service); it != grants.service_scopes.end())
    gather(it->second, allow, deny);
}

// The scopes named by the matching entries, then the service's own.
void gather_scopes(const Grants &grants, const std::vector<const GrantEntry *> &entries,
                   std::string_view service, std::vector<const nlohmann::json *> &allow,
                   std::vector<const nlohmann::json *> &deny) {
  for (const GrantEntry *entry : entries) {
    if (!entry || !entry->scope)
      continue;
    // A scope name without a definition adds nothing, neither allowed nor denied.
    if (auto it = grants.scopes.find(*entry->scope); it != grants.scopes.end())
      gather(it->second, allow, deny);
  }
  gather_service(grants, service, allow, deny);
}

} // namespace

CheckResult check_capability(const Grants &grants, std::string_view op, const PageContext &page) {
  // Looked at first: a denied command is refused for every page, whatever its grants say.
  if (grants.denials.contains(op))
    return refusal(op);
  auto found = grants.grants.find(op);
  if (found == grants.grants.end())
    return refusal(op);

  // The outer optional tells whether parsing was tried, the inner one whether it worked, so a bad
  // URL is not parsed again for each entry.
  std::optional<std::optional<ParsedUrl>> page_url; // parsed once, on first remote entry
  std::vector<const GrantEntry *> kept;
  for (const GrantEntry &entry : found->second) {
    bool context_ok = false;
    if (std::holds_alternative<EmbeddedContext>(entry.context)) {
      context_ok = page.embedded;
    } else if (!page.embedded) {
      // Reached only for pages that are not embedded; an embedded page never satisfies a remote
      // entry.
      if (!page_url)
        page_url = parse_url(page.url);
      auto pattern = UrlPattern::parse(std::get<RemoteContext>(entry.context).url_pattern);
      context_ok = *page_url && pattern && pattern->matches(**page_url);
    }
    if (!context_ok)
      continue;
    // One matching label is enough: an entry that lists no web views but the window "main" covers
    // the web view inside it.
    if (any_glob(entry.webviews, page.webview_label) || any_glob(entry.windows, page.window_label))
      kept.push_back(&entry);
  }
  if (kept.empty())
    return refusal(op);
  // The entries point into the grants and serve as input for the scope checks.
  return kept;
}

std::optional<std::string> check_http_scope(const Grants &grants,
                                            const std::vector<const GrantEntry *> &entries,
                                            std::string_view url) {
  std::vector<const nlohmann::json *> allow, deny;
  gather_scopes(grants, entries, "http", allow, deny);

  auto refused =
      std::optional<std::string>("url not allowed on the configured scope: " + std::string(url));
  auto parsed = parse_url(url);
  if (!parsed)
    return refused;
  auto hits = [&parsed](const nlohmann::json *value) {
    auto text = text_at(*value, "url");
    if (!text)
      return false;
    auto pattern = UrlPattern::parse(*text);
    return pattern && pattern->matches(*parsed);
  };
  // Deny comes first, so a URL matched by both lists is refused.
  if (std::any_of(deny.begin(), deny.end(), hits))
    return refused;
  if (std::any_of(allow.begin(), allow.end(), hits))
    return std::nullopt;
  return refused;
}

std::optional<std::string> check_opener_scope(const Grants &grants, std::string_view url,
                                              std::optional<std::string_view> with) {
  std::vector<const nlohmann::json *> allow, deny;
  gather_service(grants, "opener", allow, deny);
  auto refused = std::optional<std::string>("Not allowed to open url " + std::string(url));

  auto url_hits = [url](const nlohmann::json *value) {
    auto text = text_at(*value, "url");
    // The pattern is matched against the URL as plain text, without the parsing that the http
    // check does.
    return text && glob::match(*text, url);
  };
  if (std::any_of(deny.begin(), deny.end(), url_hits))
    return refused;
  for (const nlohmann::json *value : allow) {
    if (!url_hits(value))
      continue;
    auto app = text_at(*value, "app");
    // A value naming an app permits only that app, and one without permits only the default
    // opener: with app "x", a call with "x" passes, and a call naming none does not.
    if (app ? (with && *with == *app) : !with)
      return std::nullopt;
  }
  return refused;
}

std::optional<std::string> check_path_scope(const Grants &grants,
                                            const std::vector<const GrantEntry *> &entries,
                                            std::string_view service, std::string_view path,
                                            std::string_view resource_dir) {
  std::vector<const nlohmann::json *> allow, deny;
  gather_scopes(grants, entries, service, allow, deny);
  auto refused = std::optional<std::string>("forbidden path: " + std::string(path));

  // "$RESOURCE" is taken as text, never as a pattern: the folder's name may hold "*" or "[".
  constexpr std::string_view resource = "$RESOURCE";
  auto hits = [&](const nlohmann::json *value) {
    auto text = text_at(*value, "path");
    if (!text)
      return false;
    std::string_view pattern = *text;
    std::string_view rest = path;
    if (pattern.starts_with(resource)) {
      if (resource_dir.empty() || !rest.starts_with(resource_dir))
        return false;
      pattern.remove_prefix(resource.size());
      rest.remove_prefix(resource_dir.size());
    } else if (pattern.starts_with('$')) {
      return false; // a base this check does not know admits nothing
    }
    return glob::match(pattern, rest);
  };
  if (std::any_of(deny.begin(), deny.end(), hits))
    return refused;
  // An empty allow list ends in the refusal below.
  if (std::any_of(allow.begin(), allow.end(), hits))
    return std::nullopt;
  return refused;
}

} // namespace shell
