#include <windows.h>
#include <winsock2.h>

#include <cstdio>
#include <string>

#include "support/system_error.h"
#include "support/text.h"

namespace zelk {
namespace {

// The system's message for a code, trailing white space and line breaks removed; empty when the
// system has none.
std::string message_for(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD len = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (len != 0 && buffer != nullptr && !to_utf8(std::wstring_view(buffer, len), text)) text.clear();
  if (buffer != nullptr) LocalFree(buffer);
  return std::string(trim_white_space(text));
}

// Short texts for common socket errors, used when the system has no message of its own (Wine, or
// a stripped-down Windows).
const char* socket_fallback(int code) {
  switch (code) {
    case WSAECONNREFUSED: return "connection refused";
    case WSAETIMEDOUT: return "connection timed out";
    case WSAECONNRESET: return "connection reset by peer";
    case WSAECONNABORTED: return "connection aborted";
    case WSAEADDRINUSE: return "address in use";
    case WSAEADDRNOTAVAIL: return "address not available";
    case WSAENETUNREACH: return "network unreachable";
    case WSAEHOSTUNREACH: return "host unreachable";
    case WSAENOBUFS: return "no buffer space available";
    case WSAEMFILE: return "too many open sockets";
    default: return "unknown error";
  }
}

}  // namespace

std::string system_error_text(int code) {
  std::string text = message_for(static_cast<DWORD>(code));
  if (text.empty()) text = socket_fallback(code);
  return text + " (os error " + std::to_string(code) + ")";
}

int last_system_error() { return static_cast<int>(GetLastError()); }

int last_socket_error() { return WSAGetLastError(); }

std::string windows_hresult_text(unsigned long win32_error) {
  const long e = static_cast<long>(win32_error);
  const unsigned long hresult = e > 0 ? 0x80070000ul | (win32_error & 0xFFFFul) : win32_error;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", hresult & 0xFFFFFFFFul);
  const std::string text = message_for(static_cast<DWORD>(e > 0 ? win32_error : hresult));
  return text.empty() ? std::string(code) : text + " (" + code + ")";
}

}  // namespace zelk
