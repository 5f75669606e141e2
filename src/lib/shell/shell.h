// The window shell: desktop windows with an embedded web view, a start hook, and a script bridge
// that carries a page's command calls to the program's command handler.
//
// Threading: build_shell, Shell::run, the start hook and the command handler all run on the
// main thread (the thread that runs the event loop).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/app_config.h"

namespace zelk {

class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  // Replaces the page of the window's web view with the absolute URL.
  virtual std::expected<void, std::string> navigate(const std::string& url) = 0;
};

class ShellApp {
 public:
  virtual ~ShellApp() = default;
  // The window with this label, or nullptr.
  virtual ShellWindow* window(std::string_view label) = 0;
};

// One call from a page: the command's name and its JSON argument object, and the means to answer.
struct CommandCall {
  std::string name;
  std::string args_json;
  std::function<void(std::string json)> resolve;  // reply value, as JSON text
  std::function<void(std::string json)> reject;   // error value, as JSON text
};

// Gives true when it handled the name (and then answers exactly once); false when the name is
// not one of its commands, and the shell answers with its own command-not-found error.
using CommandHandler = std::function<bool(CommandCall& call)>;

// Runs once, on the main thread, when the event loop is running and the configured windows exist.
using StartHook = std::function<void(ShellApp& app)>;

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop; gives its exit status when the last window has closed.
  virtual int run() = 0;
};

// Builds the shell from the configuration. Gives the shell's description of the error when it
// cannot be built (for example when there is no display).
std::expected<std::unique_ptr<Shell>, std::string> build_shell(const AppConfig& config, CommandHandler handler,
                                                               StartHook start_hook);

}  // namespace zelk
