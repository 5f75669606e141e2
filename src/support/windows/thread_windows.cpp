/*
 * Names threads and starts them with CreateThread, which passes one pointer, so a callable travels
 * by address. The two starters differ in who owns it: one waits while its caller's copy stays
 * alive, the other hands a heap copy to the thread.
 */
#include <windows.h>

#include <memory>

#include "support/system_error.h"
#include "support/text.h"
#include "support/thread.h"

namespace zelk {

void set_current_thread_name(const std::string& name) {
  // SetThreadDescription exists from Windows 10 1607 on and is not declared in the mingw headers.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) {
    const std::wstring wide = to_wide(name);
    (void)SUCCEEDED(set_description(GetCurrentThread(), wide.c_str()));
  }
}

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn) {
  // The flag makes stack_bytes the reserved size; without it the value would set the initial
  // commit.
  HANDLE thread = CreateThread(
      nullptr, stack_bytes,
      [](LPVOID arg) -> DWORD {
        (*static_cast<std::function<void()>*>(arg))();
        return 0;
      },
      &fn, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return std::unexpected(system_error_text(last_system_error()));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

std::expected<void, std::string> start_detached_thread(std::move_only_function<void()> fn) {
  auto owned = std::make_unique<std::move_only_function<void()>>(std::move(fn));
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID arg) -> DWORD {
        const std::unique_ptr<std::move_only_function<void()>> work(static_cast<std::move_only_function<void()>*>(arg));
        // An exception from the work ends in std::terminate here instead of unwinding into the
        // system's thread start.
        [&work]() noexcept { (*work)(); }();
        return 0;
      },
      owned.get(), 0, nullptr);
  if (thread == nullptr) return std::unexpected(system_error_text(last_system_error()));
  // Released only after success, so a failed start still frees the callable.
  owned.release();  // the thread owns it now
  CloseHandle(thread);
  return {};
}

}  // namespace zelk
