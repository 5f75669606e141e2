/*
 * Carries functions to the thread that owns a message-only window, each as a heap pointer inside a
 * posted message. post allocates the function, and window_procedure runs and frees it, whether the
 * main loop or drain dispatched the message. open has to succeed before either is of use.
 */
#include "desktop/shell/windows/ui_thread.h"

namespace zelk {
namespace {

constexpr UINT RUN_POSTED_WORK = WM_APP + 1;
constexpr const wchar_t* CLASS_NAME = L"ZelkUiThread";

}  // namespace

bool UiThread::open() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = CLASS_NAME;
  RegisterClassExW(&window_class);  // fails harmlessly when already registered
  window_ = CreateWindowExW(0, CLASS_NAME, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  return window_ != nullptr;
}

UiThread::~UiThread() {
  // Windows lets only the creating thread destroy a window, so this object must end on the UI
  // thread.
  if (window_ != nullptr) DestroyWindow(window_);
}

void UiThread::post(std::function<void()> fn) const {
  auto* work = new std::function<void()>(std::move(fn));
  // The window procedure owns the work once the message is queued.
  if (!PostMessageW(window_, RUN_POSTED_WORK, 0, reinterpret_cast<LPARAM>(work))) delete work;
}

void UiThread::drain() {
  MSG message;
  // With a null handle PeekMessageW would take matching messages from any window of the thread,
  // hence the test.
  while (window_ != nullptr && PeekMessageW(&message, window_, RUN_POSTED_WORK, RUN_POSTED_WORK, PM_REMOVE)) {
    DispatchMessageW(&message);
  }
}

LRESULT CALLBACK UiThread::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == RUN_POSTED_WORK) {
    auto* work = reinterpret_cast<std::function<void()>*>(lparam);
    (*work)();
    delete work;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace zelk
