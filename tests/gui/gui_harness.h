// What the window tests share: a test configuration, running the real shell on the virtual
// display, test pages, and reading the pages' reports.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "json/tree.h"
#include "desktop/config/app_config.h"
#include "desktop/shell/shell.h"

namespace zelk {

// The program's own configuration record with, for the test: the main window on window_url, its
// website data in data_dir, the capability's remote patterns replaced by remote, and one
// command permission for the test's program commands (on every page the capability admits).
AppConfig test_config(const std::string& window_url, const std::vector<std::string>& remote,
                      const std::vector<std::string>& commands, const std::filesystem::path& data_dir);

// Builds the shell and runs its event loop. hook runs as the start hook, load_failed as the
// load-failed hook. The run ends when something calls ShellApp::exit (the hook gets the app) or,
// should a page never report, after 60 seconds with status 124. Gives the loop's status.
int run_shell(const AppConfig& config, CommandHandler handler, std::function<void(ShellApp&)> hook,
              LoadFailedHook load_failed = {});

// Presses a key (with modifiers such as GDK_CONTROL_MASK) in the window, as the keyboard does.
void press_key(GtkWindow* window, guint keyval, guint modifiers = 0);

// How many toplevel windows are on the screen.
int visible_windows();
// The web view of the only window.
WebKitWebView* only_web_view();
GtkWindow* only_window();

// A test page: the script runs as an async function with settle(promise) -> {ok, value|error}
// and report(name, value) (POST /report/<name> as JSON) at hand.
std::string test_page(const std::string& script, const std::string& body = "");

// A report parsed as JSON (fails the test when it is not JSON).
json::JsonValue parse_report(const std::string& text);

}  // namespace zelk
