/*
 * Builds one line naming the Windows version, and Wine's when present. Both come from functions
 * looked up in the loaded ntdll.dll, and a part that cannot be had is left out, down to plain
 * "Windows".
 */
#include <windows.h>

#include "support/os_info.h"

namespace zelk {

std::string os_description() {
  // GetVersionEx lies to programs without a matching manifest; ntdll's RtlGetVersion does not.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  std::string text = "Windows";
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  if (ntdll != nullptr) {
    if (const auto get_version = reinterpret_cast<RtlGetVersionFunction>(GetProcAddress(ntdll, "RtlGetVersion"))) {
      OSVERSIONINFOW info{};
      // RtlGetVersion needs the structure's size set beforehand; it returns 0 on success.
      info.dwOSVersionInfoSize = sizeof info;
      if (get_version(&info) == 0) {
        text += ' ' + std::to_string(info.dwMajorVersion);
        text += '.' + std::to_string(info.dwMinorVersion);
        text += '.' + std::to_string(info.dwBuildNumber);
      }
    }
    using WineVersionFunction = const char*(CDECL*)();
    // Wine's ntdll exports this name and Windows' own does not.
    if (const auto wine = reinterpret_cast<WineVersionFunction>(GetProcAddress(ntdll, "wine_get_version")))
      text += " (Wine " + std::string(wine()) + ")";
  }
  return text;
}

}  // namespace zelk
