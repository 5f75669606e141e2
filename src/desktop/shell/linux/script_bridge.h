// The script bridge of one window (WebKitGTK): the user content manager with the bridge's two
// scripts, the message handler in the isolated world, and the views it serves (the window's own
// and its pop-ups'), whose windows the built-in window commands act on. What happens to a call
// once it arrives is the shared CommandBridge.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "desktop/config/app_config.h"
#include "desktop/commands/command_runner.h"
#include "desktop/shell/command_bridge.h"
#include "desktop/shell/linux/calling_views.h"

namespace zelk {

class ScriptBridge final {
 public:
  // label: the window's label, which the page check compares with the capability's windows.
  ScriptBridge(const AppConfig& config, std::string label, CommandRunner& runner);
  ~ScriptBridge();
  ScriptBridge(const ScriptBridge&) = delete;
  ScriptBridge& operator=(const ScriptBridge&) = delete;

  // The content manager to build the window's web view with (owned by the bridge).
  WebKitUserContentManager* content_manager() const { return manager_; }
  // A view made with content_manager() (the window's own, or a pop-up's), in window: a built-in
  // window command from its page acts on window.
  void add_view(GtkWindow* window, WebKitWebView* view) { views_.add(window, view); }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);

  CommandBridge calls_;
  WebKitUserContentManager* manager_;
  gulong handler_id_ = 0;
  CallingViews views_;
};

}  // namespace zelk
