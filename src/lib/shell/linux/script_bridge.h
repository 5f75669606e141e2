// The script bridge of one window (WebKitGTK): the user content manager with the bridge's two
// scripts, the message handler in the isolated world, and the window queries of the built-in
// window commands. What happens to a call once it arrives is the shared CommandBridge.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "lib/config/app_config.h"
#include "lib/commands/command_runner.h"
#include "lib/shell/command_bridge.h"

namespace zelk {

class ScriptBridge final : private BuiltinWindow {
 public:
  // label: the window's label, which the page check compares with the capability's windows.
  ScriptBridge(const AppConfig& config, std::string label, CommandRunner& runner);
  ~ScriptBridge() override;
  ScriptBridge(const ScriptBridge&) = delete;
  ScriptBridge& operator=(const ScriptBridge&) = delete;

  // The content manager to build the window's web view with (owned by the bridge).
  WebKitUserContentManager* content_manager() const { return manager_; }
  // The window the built-in window commands act on; set once it exists.
  void attach(GtkWindow* window, WebKitWebView* view) {
    window_ = window;
    view_ = view;
    calls_.attach(this);
  }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);

  std::string title() override;
  std::pair<long, long> inner_size() override;
  std::pair<long, long> outer_position() override;
  bool is_maximized() override;
  bool is_focused() override;
  bool is_visible() override;
  double scale_factor() override;
  void toggle_maximize() override;

  CommandBridge calls_;
  WebKitUserContentManager* manager_;
  gulong handler_id_ = 0;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace zelk
