// The application's configuration record: identity, the main window and the page capability.
// Read-only after start-up; the window shell keeps it for the life of the process.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelk {

// The label of the main window; the start hook and the capability select the window by it.
inline constexpr const char* MAIN_WINDOW_LABEL = "main";

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  bool drag_drop_enabled = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
};

// Builds the record. Runs on the start-up thread with the large stack; ends the process when a
// value in it does not hold.
AppConfig build_app_config();

}  // namespace zelk
