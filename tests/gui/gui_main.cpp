// Entry of the window tests. Each test runs in a process of its own on a virtual display
// (on_virtual_display.sh, see tests/gui.cmake). The user's data and cache folders point into the test's own
// folder, so that no test touches the real ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "gui/shell_child.h"

// Read by the leak checker of sanitizer builds: GTK, fontconfig and WebKit keep allocations for
// the life of the process, which it would report at exit.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == zelk::SHELL_CHILD_FLAG) return zelk::run_shell_child(argc, argv);
  const char* base = std::getenv("ZELK_TEST_TMP");
  const std::filesystem::path home =
      std::filesystem::path(base != nullptr ? base : std::filesystem::temp_directory_path().string()) /
      ("gui-home-" + std::to_string(::getpid()));
  for (const char* folder : {"data", "cache", "config"}) std::filesystem::create_directories(home / folder);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}
