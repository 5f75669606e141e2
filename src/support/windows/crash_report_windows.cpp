/*
 * Appends one line to the log file when an exception goes unhandled. install_fatal_error_hooks
 * copies the path and the writer's name into static buffers and then registers the filter, which
 * formats its line on the stack and writes it straight to the file, past the log queue and its
 * lock file.
 */
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "support/crash_report.h"

namespace zelk {
namespace {

// Prepared beforehand: the filter runs in a process that may be in any state, so it allocates
// nothing and takes no lock.
constexpr std::size_t PATH_UNITS = 4096;
constexpr std::size_t WRITER_BYTES = 256;
wchar_t crash_path[PATH_UNITS];
char crash_writer[WRITER_BYTES];

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  char line[512];
  SYSTEMTIME now{};
  GetSystemTime(&now);
  FILETIME file_time{};
  SystemTimeToFileTime(&now, &file_time);
  const unsigned long long ticks = (static_cast<unsigned long long>(file_time.dwHighDateTime) << 32) | file_time.dwLowDateTime;
  // 100 ns ticks since 1601 → seconds since 1970.
  const long long seconds = static_cast<long long>(ticks / 10000000ULL) - 11644473600LL;
  std::size_t n = format_utc_time(seconds, now.wMilliseconds, line);
  // Without a record the line is still written, with code 0 and a null address.
  const auto* record = info != nullptr ? info->ExceptionRecord : nullptr;
  n += static_cast<std::size_t>(std::snprintf(
      line + n, sizeof line - n, " [%s] [critical] crash: unhandled exception 0x%08lX at address 0x%p\r\n", crash_writer,
      record != nullptr ? static_cast<unsigned long>(record->ExceptionCode) : 0UL,
      record != nullptr ? record->ExceptionAddress : nullptr));
  // snprintf returns the length it wanted, not what it stored; the cap keeps WriteFile inside the
  // buffer.
  if (n > sizeof line - 1) n = sizeof line - 1;
  const HANDLE file = CreateFileW(crash_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(file);
  }
  return EXCEPTION_CONTINUE_SEARCH;  // the system ends the process as it would have
}

}  // namespace

void install_fatal_error_hooks(const std::filesystem::path& log_file, const std::string& writer) {
  const std::wstring& path = log_file.native();
  // Both sizes must leave room for the terminator. If either text is too long no filter is
  // installed, rather than one that writes to a cut path.
  if (path.size() >= PATH_UNITS || writer.size() >= WRITER_BYTES) return;
  std::wmemcpy(crash_path, path.c_str(), path.size() + 1);
  std::memcpy(crash_writer, writer.c_str(), writer.size() + 1);
  // Registered last, since the filter may run at once and reads both buffers.
  SetUnhandledExceptionFilter(on_unhandled_exception);
}

}  // namespace zelk
