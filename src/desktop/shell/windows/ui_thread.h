// Handing work to the UI (main) thread of the Windows shell: a message-only window whose window
// procedure runs the posted work. WebView2 objects may only be touched from this thread.
#pragma once

#include <windows.h>

#include <functional>

namespace zelk {

class UiThread {
 public:
  // Creates the message-only window; call on the UI thread. Gives false when it cannot.
  bool open();
  ~UiThread();

  // Queues fn to run on the UI thread, from its message loop. Any thread. Work queued after the
  // loop has ended never runs.
  void post(std::function<void()> fn) const;
  // Runs the work queued so far (and any it queues in turn) at once. UI thread.
  void drain();

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  HWND window_ = nullptr;
};

}  // namespace zelk
