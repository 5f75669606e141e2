// The script bridge of one window (WebKitGTK): the user content manager with the bridge's two
// scripts, the message handler in the isolated world, the page check of every call, the shell's
// built-in commands, and the hand-over of program commands to the command thread.
//
// Main thread only, except where said.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "lib/app_config.h"
#include "lib/command_runner.h"

namespace zelk {

class ScriptBridge {
 public:
  // label: the window's label, which the page check compares with the capability's windows.
  ScriptBridge(const AppConfig& config, std::string label, CommandRunner& runner);
  ~ScriptBridge();
  ScriptBridge(const ScriptBridge&) = delete;
  ScriptBridge& operator=(const ScriptBridge&) = delete;

  // The content manager to build the window's web view with (owned by the bridge).
  WebKitUserContentManager* content_manager() const { return manager_; }
  // The window the built-in window commands act on; set once it exists.
  void attach(GtkWindow* window, WebKitWebView* view) {
    window_ = window;
    view_ = view;
  }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(const std::string& page_url, const std::string& command, const std::string& args,
              WebKitScriptMessageReply* reply, JSCContext* context);
  // The JSON reply of a built-in command, or nullopt when the name is not one of them.
  std::optional<std::string> run_builtin(const std::string& command);

  const AppConfig& config_;
  std::string label_;
  CommandRunner& runner_;
  WebKitUserContentManager* manager_;
  gulong handler_id_ = 0;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace zelk
