// The system's description of an error code, in the form the program shows everywhere:
// "<system text> (os error N)".
#pragma once

#include <string>

namespace zelk {

// Text for an OS error code: errno values on Linux; Win32 or Winsock codes on Windows. When the
// system has no message for the code, a short fallback text stands in its place.
std::string system_error_text(int code);

// The calling thread's last error: errno on Linux, GetLastError() on Windows.
int last_system_error();

#ifdef _WIN32
// The Windows error text in HRESULT form: "<system text> (0x8007XXXX)", or the code alone when
// the system has no message for it. Takes a Win32 error code.
std::string windows_hresult_text(unsigned long win32_error);
// The last Winsock error (WSAGetLastError()).
int last_socket_error();
#endif

}  // namespace zelk
