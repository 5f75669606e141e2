// The application's configuration record: identity, the main window, the application's own
// pages, icons, security settings and the page capability. It is the file app.config.json at the
// top of the tree, embedded at build time and parsed once at start-up; read-only afterwards (the
// window shell keeps it for the life of the process).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/web/url_pattern.h"

namespace zelk {

// The label of the main window; the start hook and the capability select the window by it.
inline constexpr const char* MAIN_WINDOW_LABEL = "main";

// One window. Optional settings that are unset leave the choice to the shell or the system.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // an absolute URL, as serialized by the URL parser
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> x, y;
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool content_protected = false;
  std::optional<std::string> theme;  // "light" or "dark"; unset follows the system
  std::optional<std::string> user_agent;
  std::optional<std::string> proxy_url;
  std::optional<std::string> additional_browser_args;
  bool incognito = false;
  std::optional<std::string> data_directory;
  std::optional<bool> devtools;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  bool drag_drop_enabled = true;
  std::optional<std::string> background_color;  // "#rrggbb" or "#rrggbbaa"
  bool use_https_scheme = false;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
};

// Program commands (those the command handler serves) that a capability allows. The commands
// are allowed on the application's own pages and, when remote is set, on the remote pages that
// match one of its patterns, else on every remote page the capability admits.
struct CommandPermission {
  std::string identifier;
  std::vector<std::string> commands;
  std::optional<std::vector<UrlPattern>> remote;
};

// Which pages, in which windows, may call which commands.
struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;  // window labels
  bool local = false;                // the application's own pages are admitted
  std::vector<UrlPattern> remote;    // remote pages admitted, in order
  std::vector<std::string> permission_sets;  // the shell's built-in sets, e.g. "core:window:default"
  std::vector<CommandPermission> command_permissions;
};

struct PackageInfo {
  std::string name;
  std::vector<std::string> authors;
  std::string description;
  std::string program_name;
};

// The version block and manifest of the Windows executable.
struct ExecutableResources {
  std::string product_name;
  std::string file_description;
  std::string company_name;
  std::string file_version;  // four numbers, e.g. "0.1.1.0"
  bool common_controls_v6 = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;     // semantic version, e.g. "0.1.1"
  std::string identifier;  // reverse-domain, e.g. "app.zelk.desktop"
  PackageInfo package;
  std::string pages_folder;  // where the application's own pages come from, relative to src/
  std::string dev_url;       // the address of a POS build served on this machine during development
  bool global_script_api = true;
  std::vector<WindowConfig> windows;
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  std::vector<Capability> capabilities;
  std::vector<std::string> bundle_icons;
  ExecutableResources resources;
};

// Parses a configuration record. Every address and pattern in it is parsed too; the first value
// that does not hold gives the error, which names where it is ("app.windows[0].url: ...").
std::expected<AppConfig, std::string> parse_app_config(std::string_view json);

// The program's own record (the embedded app.config.json). Runs on the start-up thread with the
// large stack; when the record does not parse, writes "app.config.json: <error>" to standard
// error and ends the process at once with status 1.
AppConfig build_app_config();

}  // namespace zelk
