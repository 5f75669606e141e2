/*
 * Ends the process on Windows: a fatal message is logged and shown, then the exit path flushes
 * what is still buffered.
 */
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "support/log.h"
#include "support/process.h"
#include "support/text.h"

namespace zelk {

void raise_open_file_limit() {}

void exit_with_fatal_message(const std::string& message) {
  log_error(message);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  const DWORD type = error == nullptr || error == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : GetFileType(error);
  // A console is neither type, so a message started from one also appears in the box.
  if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) {
    const std::string line = message + "\n";
    DWORD written = 0;
    WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  } else {
    MessageBoxW(nullptr, to_wide(message).c_str(), L"Zelk", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }
  exit_now(1);
}

void exit_now(int status) {
  flush_log();  // the lines still queued, the reason for the end among them
  std::fflush(stderr);
  std::fflush(stdout);
  // _Exit runs no destructors or atexit handlers, hence the explicit flushes before it.
  std::_Exit(status);
}

}  // namespace zelk
