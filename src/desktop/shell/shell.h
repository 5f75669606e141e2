// The window shell: desktop windows with an embedded web view, a start hook, and a script bridge
// that carries a page's command calls to the program's command handler.
//
// Threading: build_shell, Shell::run, the start hook, the load-failed hook, ShellApp::window and
// ShellWindow::navigate run on the main thread (the thread that runs the event loop). The command
// handler runs on the shell's command threads (CommandRunner, lanes as plan_native_command
// chooses), one call at a time per lane in the order the calls came, so that a slow command (a
// printer that does not answer) never freezes the window; resolve and reject may be called from
// any thread. ShellApp::exit may be called from any thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/commands/command_call.h"
#include "desktop/config/app_config.h"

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
  // Ends the event loop as if the last window had been closed; Shell::run gives the status.
  virtual void exit(int status) = 0;
};

// Runs once, on the main thread, when the event loop is running and the configured windows exist.
using StartHook = std::function<void(ShellApp& app)>;

// Runs on the main thread when a window's main-frame load fails before any answer came (no network,
// DNS failure, refused or reset connection, TLS error, timeout). A page answered with an HTTP error
// status is not a failure. label: the window's label; url: the address that failed; reason: one short
// line saying why.
using LoadFailedHook = std::function<void(ShellApp& app, const std::string& label, const std::string& url,
                                          const std::string& reason)>;

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop; gives its exit status when the last window has closed (0) or when
  // ShellApp::exit was called.
  virtual int run() = 0;
};

// The start of the fatal message when the shell cannot be built, or cannot create the configured
// windows once its event loop runs: "Zelk desktop failed to start: " and the shell's description.
inline constexpr std::string_view SHELL_START_FAILED = "Zelk desktop failed to start";

// Builds the shell from the configuration. Gives the shell's description of the error when it
// cannot be built (for example when there is no display).
std::expected<std::unique_ptr<Shell>, std::string> build_shell(const AppConfig& config, CommandHandler handler,
                                                               StartHook start_hook, LoadFailedHook load_failed = {});

}  // namespace zelk
