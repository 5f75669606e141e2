/*
 * Keeps a matchbox process running for the lifetime of one object: the constructor forks it,
 * ready() is polled until a window manager has announced itself on the root window, and the
 * destructor ends and reaps the child.
 */
#include "gui/window_manager.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelk {

namespace {

pid_t start_matchbox() {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("matchbox-window-manager", "matchbox-window-manager", "-use_titlebar", "no", nullptr);
    // Reached only when execlp fails; _exit skips the exit handlers inherited from the test
    // process.
    _exit(127);
  }
  return pid;
}

}  // namespace

WindowManager::WindowManager() : pid_(start_matchbox()) {}

WindowManager::~WindowManager() {
  // A failed fork leaves -1 here, and kill(-1, ...) would signal every process this user may
  // signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

bool WindowManager::ready() {
  // A manager that could not take the display yet (it was busy) is started again.
  if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = start_matchbox();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* value = nullptr;
  // A missing property also returns Success, with no items, so the count decides.
  const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                                        &type, &format, &items, &after, &value) == Success &&
                     items == 1;
  if (value != nullptr) XFree(value);
  XCloseDisplay(display);
  return found;
}

}  // namespace zelk
