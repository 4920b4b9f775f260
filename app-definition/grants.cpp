/*
 * Turns a fixed table of operation names into the shell::Grants object that says which page
 * contexts may call what. A row that is not refused yields an entry for embedded pages, and a row
 * marked both yields a second one for pages on the loopback address. Entries for http operations
 * also carry the number of a URL scope stored in the same object, while the limits for opener and
 * fs are stored once per service. Each call builds a fresh object from the constant table, so
 * calls share nothing that changes.
 */
#include "grants.hpp"

#include <array>
#include <string>

namespace pelmora::app_definition {
namespace {

// The port is a wildcard because the asset server's port is known only at run time. Scheme and
// host repeat security.loopback_origin in definition.cpp, so a change to one needs the same change
// in the other.
constexpr std::string_view loopback_pattern = "http://localhost:*";
// This has to equal the label that definition.cpp gives its window; the entries made below name no
// other window.
constexpr std::string_view main_window = "main";

// Written out in full so that what is refused is as visible as what is granted.
constexpr auto operations = std::to_array<Operation>({
    // app
    {"app:version", Granted::both},
    {"app:name", Granted::both},
    {"app:identifier", Granted::both},
    {"app:shell-version", Granted::both},
    {"app:hide", Granted::no},
    {"app:show", Granted::no},
    {"app:default-window-icon", Granted::no},
    {"app:list-data-stores", Granted::no},
    {"app:remove-data-store", Granted::no},
    {"app:set-theme", Granted::no},
    {"app:set-dock-visibility", Granted::no},
    // event
    {"event:listen", Granted::both},
    {"event:unlisten", Granted::both},
    {"event:emit", Granted::both},
    {"event:emit-to", Granted::both},
    // image
    {"image:new", Granted::both},
    {"image:from-bytes", Granted::both},
    {"image:from-path", Granted::both},
    {"image:rgba", Granted::both},
    {"image:size", Granted::both},
    // menu
    {"menu:new", Granted::both},
    {"menu:append", Granted::both},
    {"menu:prepend", Granted::both},
    {"menu:insert", Granted::both},
    {"menu:remove", Granted::both},
    {"menu:remove-at", Granted::both},
    {"menu:items", Granted::both},
    {"menu:get", Granted::both},
    {"menu:popup", Granted::both},
    {"menu:create-default", Granted::both},
    {"menu:set-as-app-menu", Granted::both},
    {"menu:set-as-window-menu", Granted::both},
    {"menu:set-as-app-window-menu", Granted::both},
    {"menu:set-as-app-help-menu", Granted::both},
    {"menu:text", Granted::both},
    {"menu:set-text", Granted::both},
    {"menu:is-enabled", Granted::both},
    {"menu:set-enabled", Granted::both},
    {"menu:set-accelerator", Granted::both},
    {"menu:is-checked", Granted::both},
    {"menu:set-checked", Granted::both},
    {"menu:set-icon", Granted::both},
    // path
    {"path:resolve-directory", Granted::both},
    {"path:resolve", Granted::both},
    {"path:normalize", Granted::both},
    {"path:join", Granted::both},
    {"path:dirname", Granted::both},
    {"path:extname", Granted::both},
    {"path:basename", Granted::both},
    {"path:is-absolute", Granted::both},
    // resources
    {"resources:close", Granted::both},
    // tray
    {"tray:new", Granted::both},
    {"tray:get-by-id", Granted::both},
    {"tray:remove-by-id", Granted::both},
    {"tray:set-icon", Granted::both},
    {"tray:set-menu", Granted::both},
    {"tray:set-tooltip", Granted::both},
    {"tray:set-title", Granted::both},
    {"tray:set-visible", Granted::both},
    {"tray:set-temp-dir-path", Granted::both},
    {"tray:set-icon-as-template", Granted::both},
    {"tray:set-show-menu-on-left-click", Granted::both},
    // webview
    {"webview:list", Granted::both},
    {"webview:position", Granted::both},
    {"webview:size", Granted::both},
    {"webview:toggle-devtools", Granted::both},
    {"webview:create", Granted::no},
    {"webview:create-window", Granted::no},
    {"webview:close", Granted::no},
    {"webview:show", Granted::no},
    {"webview:hide", Granted::no},
    {"webview:set-position", Granted::no},
    {"webview:set-size", Granted::no},
    {"webview:set-focus", Granted::no},
    {"webview:set-zoom", Granted::no},
    {"webview:reparent", Granted::no},
    {"webview:print", Granted::no},
    {"webview:set-background-color", Granted::no},
    {"webview:clear-browsing-data", Granted::no},
    // window
    {"window:list", Granted::both},
    {"window:scale-factor", Granted::both},
    {"window:inner-position", Granted::both},
    {"window:outer-position", Granted::both},
    {"window:inner-size", Granted::both},
    {"window:outer-size", Granted::both},
    {"window:is-fullscreen", Granted::both},
    {"window:is-minimized", Granted::both},
    {"window:is-maximized", Granted::both},
    {"window:is-focused", Granted::both},
    {"window:is-decorated", Granted::both},
    {"window:is-resizable", Granted::both},
    {"window:is-maximizable", Granted::both},
    {"window:is-minimizable", Granted::both},
    {"window:is-closable", Granted::both},
    {"window:is-visible", Granted::both},
    {"window:is-enabled", Granted::both},
    {"window:is-always-on-top", Granted::both},
    {"window:title", Granted::both},
    {"window:current-monitor", Granted::both},
    {"window:primary-monitor", Granted::both},
    {"window:monitor-from-point", Granted::both},
    {"window:available-monitors", Granted::both},
    {"window:cursor-position", Granted::both},
    {"window:theme", Granted::both},
    {"window:internal-toggle-maximize", Granted::both},
    {"window:set-always-on-top", Granted::both},
    {"window:start-dragging", Granted::both},
    {"window:create", Granted::no},
    {"window:close", Granted::no},
    {"window:destroy", Granted::no},
    {"window:show", Granted::no},
    {"window:hide", Granted::no},
    {"window:center", Granted::no},
    {"window:maximize", Granted::no},
    {"window:minimize", Granted::no},
    {"window:unmaximize", Granted::no},
    {"window:unminimize", Granted::no},
    {"window:toggle-maximize", Granted::no},
    {"window:request-user-attention", Granted::no},
    {"window:start-resize-dragging", Granted::no},
    {"window:set-title", Granted::no},
    {"window:set-title-bar-style", Granted::no},
    {"window:set-size", Granted::no},
    {"window:set-min-size", Granted::no},
    {"window:set-max-size", Granted::no},
    {"window:set-size-constraints", Granted::no},
    {"window:set-position", Granted::no},
    {"window:set-fullscreen", Granted::no},
    {"window:set-focus", Granted::no},
    {"window:set-icon", Granted::no},
    {"window:set-theme", Granted::no},
    {"window:set-decorations", Granted::no},
    {"window:set-shadow", Granted::no},
    {"window:set-effects", Granted::no},
    {"window:set-background-color", Granted::no},
    {"window:set-resizable", Granted::no},
    {"window:set-maximizable", Granted::no},
    {"window:set-minimizable", Granted::no},
    {"window:set-closable", Granted::no},
    {"window:set-enabled", Granted::no},
    {"window:set-always-on-bottom", Granted::no},
    {"window:set-visible-on-all-workspaces", Granted::no},
    {"window:set-skip-taskbar", Granted::no},
    {"window:set-content-protected", Granted::no},
    {"window:set-cursor-grab", Granted::no},
    {"window:set-cursor-icon", Granted::no},
    {"window:set-cursor-position", Granted::no},
    {"window:set-cursor-visible", Granted::no},
    {"window:set-ignore-cursor-events", Granted::no},
    {"window:set-badge-count", Granted::no},
    {"window:set-badge-label", Granted::no},
    {"window:set-overlay-icon", Granted::no},
    {"window:set-progress-bar", Granted::no},
    // dialog
    {"dialog:ask", Granted::both},
    {"dialog:confirm", Granted::both},
    {"dialog:message", Granted::both},
    {"dialog:open", Granted::both},
    {"dialog:save", Granted::both},
    // fs
    {"fs:exists", Granted::both},
    {"fs:stat", Granted::both},
    {"fs:lstat", Granted::both},
    {"fs:fstat", Granted::both},
    {"fs:mkdir", Granted::both},
    {"fs:open", Granted::both},
    {"fs:read", Granted::both},
    {"fs:seek", Granted::both},
    {"fs:read-dir", Granted::both},
    {"fs:read-file", Granted::both},
    {"fs:read-text-file", Granted::both},
    {"fs:read-text-file-lines", Granted::both},
    {"fs:read-text-file-lines-next", Granted::both},
    {"fs:watch", Granted::both},
    {"fs:unwatch", Granted::both},
    {"fs:copy-file", Granted::no},
    {"fs:create", Granted::no},
    {"fs:truncate", Granted::no},
    {"fs:ftruncate", Granted::no},
    {"fs:remove", Granted::no},
    {"fs:rename", Granted::no},
    {"fs:size", Granted::no},
    {"fs:write", Granted::no},
    {"fs:write-file", Granted::no},
    {"fs:write-text-file", Granted::no},
    // http
    {"http:fetch", Granted::both},
    {"http:fetch-send", Granted::both},
    {"http:fetch-read-body", Granted::both},
    {"http:fetch-cancel", Granted::both},
    // opener
    {"opener:open-url", Granted::both},
    {"opener:reveal-item-in-dir", Granted::both},
    {"opener:open-path", Granted::no},
    // process
    {"process:exit", Granted::both},
    {"process:restart", Granted::both},
    // launcher
    {"launcher:open", Granted::both},
    {"launcher:execute", Granted::no},
    {"launcher:spawn", Granted::no},
    {"launcher:kill", Granted::no},
    {"launcher:stdin-write", Granted::no},
    // store
    {"store:load", Granted::both},
    {"store:get-store", Granted::both},
    {"store:set", Granted::both},
    {"store:get", Granted::both},
    {"store:has", Granted::both},
    {"store:delete", Granted::both},
    {"store:clear", Granted::both},
    {"store:reset", Granted::both},
    {"store:keys", Granted::both},
    {"store:values", Granted::both},
    {"store:entries", Granted::both},
    {"store:length", Granted::both},
    {"store:reload", Granted::both},
    {"store:save", Granted::both},
    // updater
    {"updater:check", Granted::both},
    {"updater:download", Granted::both},
    {"updater:install", Granted::both},
    {"updater:download-and-install", Granted::both},
    // window-state
    {"window-state:filename", Granted::embedded_only},
    {"window-state:restore", Granted::embedded_only},
    {"window-state:save", Granted::embedded_only},
});

// The fields are filled by position, so this line depends on the member order of
// shell::GrantEntry. The third member is left empty for every entry, and a scope of nullopt means
// that the entry refers to no numbered scope.
shell::GrantEntry entry(shell::CallingContext context, std::optional<std::uint64_t> scope) {
  return shell::GrantEntry{std::move(context), {std::string(main_window)}, {}, scope};
}

} // namespace

// The view includes the refused rows, so a caller can tell a known but refused name from an
// unknown one. It points into a constant with static lifetime and therefore stays valid for the
// whole run.
std::span<const Operation> known_operations() { return operations; }

// Walks the table once, adding entries and numbered scopes together, then adds the two service
// scopes, which do not depend on the table. The object stays modifiable only inside this function;
// callers receive it as const.
std::shared_ptr<const shell::Grants> make_grants(std::string_view site_domain) {
  auto grants = std::make_shared<shell::Grants>();
  const std::string site_pattern = "https://*" + std::string(site_domain);
  // Numbering restarts at 0 in each call, so a scope number has meaning only together with the
  // Grants object it came from. Numbers follow table order, and reordering the http rows renumbers
  // their scopes.
  std::uint64_t next_scope = 0;

  for (const Operation &op : operations) {
    // The skip must come before the lookup in grants->grants below, since operator[] would create
    // an empty entry list for the refused name. As it stands, a refused operation has no key at
    // all.
    if (op.granted == Granted::no)
      continue;
    // The colon is part of the prefix, so the test covers the http service alone and not another
    // service whose name merely begins with the same letters.
    const bool http = op.name.starts_with("http:");
    // Each call for an http operation uses up a number and stores a scope, so it must run exactly
    // once per entry. With the four http rows all marked both, http:fetch gets 0 and 1,
    // http:fetch-send 2 and 3, http:fetch-read-body 4 and 5, and http:fetch-cancel 6 and 7.
    auto scope_for_entry = [&]() -> std::optional<std::uint64_t> {
      if (!http)
        return std::nullopt;
      std::uint64_t id = next_scope++;
      // The number is new, so operator[] creates an empty scope here and its allow list ends up
      // with this one rule.
      grants->scopes[id].allow.push_back({{"url", site_pattern}});
      return id;
    };
    // The reference stays valid while scope_for_entry inserts, because that writes to
    // grants->scopes and not to this map. A name listed twice in the table would add its entries
    // to the same list.
    auto &entries = grants->grants[std::string(op.name)];
    // The embedded entry is added first, which also gives it the lower scope number of the pair.
    entries.push_back(entry(shell::EmbeddedContext{}, scope_for_entry()));
    // An embedded_only row stops at one entry: window-state:save ends with one, app:version with
    // two.
    if (op.granted == Granted::both)
      entries.push_back(
          entry(shell::RemoteContext{std::string(loopback_pattern)}, scope_for_entry()));
  }

  // These rules are filed under the service name, not under a scope number, so the entries of
  // opener operations themselves carry no scope. The key "url" names what a rule is matched on,
  // where the fs rules below use "path".
  auto &opener = grants->service_scopes["opener"];
  for (const char *url : {"mailto:*", "tel:*", "http://*", "https://*"})
    opener.allow.push_back({{"url", url}});
  auto &fs = grants->service_scopes["fs"];
  // Two patterns are needed: the first names the resource directory itself, the second what lies
  // beneath it. $RESOURCE is stored as literal text; nothing in this function replaces it with a
  // real path.
  for (const char *path : {"$RESOURCE", "$RESOURCE/**"})
    fs.allow.push_back({{"path", path}});
  return grants;
}

// Takes the domain from the PELMORA_SITE_DOMAIN macro, fixed when this source is compiled. build()
// in definition.cpp uses the other overload and passes settings::site_domain.
std::shared_ptr<const shell::Grants> make_grants() { return make_grants(PELMORA_SITE_DOMAIN); }

} // namespace pelmora::app_definition
