// A window manager on the virtual display, as a kiosk counter has one, for the tests that need one
// (full screen is the window manager's business): matchbox, started for a test and ended with it.
#pragma once

#include <sys/types.h>

namespace zelk {

class WindowManager {
 public:
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // True once it manages the screen (it has set _NET_SUPPORTING_WM_CHECK on the root window).
  // Starts it again when it has ended without taking the display.
  bool ready();

 private:
  pid_t pid_ = -1;
};

}  // namespace zelk
