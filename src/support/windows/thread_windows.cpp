#include <windows.h>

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

}  // namespace zelk
