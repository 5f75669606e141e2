// Running the real Windows shell against the WebView2Loader.dll test double that sits beside this
// test program, and steering the double.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "desktop/config/app_config.h"
#include "desktop/shell/shell.h"

namespace zelk {

// The double as the shell loaded it.
class DoubleControl {
 public:
  // Sees the log from the given length on (the log of earlier runs in this process is left out).
  explicit DoubleControl(std::size_t log_start = 0);
  // The calls the shell made so far, one per line.
  std::vector<std::string> log() const;
  // The log lines that start with prefix.
  std::vector<std::string> lines_starting(const std::string& prefix) const;
  // Waits until at least count log lines start with prefix; gives those lines (fewer on time-out).
  std::vector<std::string> wait_for(const std::string& prefix, std::size_t count = 1,
                                    std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Raises one event on the UI thread (see double_control.h) and gives the double's result.
  std::string raise(const std::string& spec) const;

 private:
  std::size_t log_start_;
  void* log_ = nullptr;
  void* raise_ = nullptr;
};

// Builds the real shell with the configuration and handler and runs its loop on this thread.
// The start hook is the program's own (open_pos_in_main_window with resolve_pos_url); once it has
// run, steps runs on a thread of its own and the loop is then asked to end. A run that does not
// get that far ends after 60 seconds with status 124. Gives the loop's status.
int run_with_double(const AppConfig& config, CommandHandler handler,
                    const std::function<void(ShellApp& app, const DoubleControl& webview)>& steps,
                    LoadFailedHook load_failed = {});

// A WebMessageReceived event from the page at source: a call as the bridge's relay posts it.
std::string web_message(const std::string& source, int id, const std::string& command, const std::string& args_json,
                        const std::string& extra_members = "");

}  // namespace zelk
