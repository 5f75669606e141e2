// A second process running the real shell, for tests that need the program's own way of ending
// (the process exits at once when the event loop ends): zelk_gui_tests --shell-child <url> <home>.
#pragma once

#include <filesystem>
#include <string>

namespace zelk {

inline constexpr const char* SHELL_CHILD_FLAG = "--shell-child";

// In the child: with XDG_DATA_HOME and XDG_CACHE_HOME under home, runs the shell with its main
// window on url (the url's origin admitted, the command "done" allowed, website data in the
// default place). "done" closes the loop; the process then ends at once, as the program does.
int run_shell_child(int argc, char** argv);

// In the test: runs a child to its end and gives its exit status (-1 when it could not start).
int run_shell_child_process(const std::string& url, const std::filesystem::path& home);

}  // namespace zelk
