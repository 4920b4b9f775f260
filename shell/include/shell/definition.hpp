#pragma once
// The compiled-in description the shell starts an application from. Built once, read-only after.
// Every member not set by the application keeps the shell's default given here.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.hpp"

namespace shell {

struct Grants; // capabilities.hpp

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release; // empty: none
  std::string build;       // empty: none
  bool operator==(const SemVer &) const = default;
};

enum class TitleBarStyle { visible, transparent, overlay };

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html"; // a path of the embedded files, or an absolute URL
  bool create = true;             // created at the launch event
  std::string title;
  double width = 800; // inner size, logical points
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x; // none: the system places the window
  std::optional<double> y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  bool hidden_title = false;
  std::optional<std::string> user_agent; // none: the web view's own
};

struct AssetProtocolConfig {
  bool enabled = false;
  std::vector<std::string> scope;
};

struct SecurityConfig {
  std::optional<std::string> csp; // none: no policy header is sent
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;
  AssetProtocolConfig asset_protocol;
  std::string pattern = "brownfield";
  std::vector<std::string> capabilities;
  std::map<std::string, std::string> headers; // extra response headers
  // Where the application serves its pages itself besides the embedded origin: "<scheme>://<host>"
  // whose port is the one the application's loopback server holds (App::set_loopback_port).
  // Empty: the pages live on the embedded origin only. See shell/origins.hpp.
  std::string loopback_origin;
};

struct AppFlags {
  bool private_api = false;
  // Web-view preferences set on the main window's web view when private_api is on.
  bool full_screen_enabled = false;
  bool allows_picture_in_picture_media_playback = false;
  bool with_global_page_object = false;
  bool tray_icon = false;
};

struct BuildConfig {
  std::string dev_url;       // parsed and normalised when the definition is built
  std::string frontend_dist; // relative to the native project
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::optional<std::string> publisher;
  std::optional<std::string> copyright;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string executable_name;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba; // rows top to bottom, 4 bytes a pixel
};

struct Definition {
  std::string product_name;
  std::string version; // the text; the parsed form is package.version
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  AppFlags app;
  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, nlohmann::json> plugins; // plugin name -> its settings
  PackageInfo package;
  Icon default_window_icon;
  std::shared_ptr<const AssetTable> assets;
  std::shared_ptr<const Grants> grants;
};

} // namespace shell
