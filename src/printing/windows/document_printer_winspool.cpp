// The default printer through winspool: GetDefaultPrinterW, the user's default.
#include <windows.h>
#include <winspool.h>

#include <string>

#include "printing/document_printer.h"
#include "support/text.h"

namespace zelk {

std::optional<std::string> document_default_printer() {
  DWORD length = 0;
  // ERROR_FILE_NOT_FOUND: there is no default printer; otherwise the first call gives the size.
  if (GetDefaultPrinterW(nullptr, &length) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || length == 0) {
    return std::nullopt;
  }
  std::wstring wide(length, L'\0');
  if (!GetDefaultPrinterW(wide.data(), &length)) return std::nullopt;
  wide.resize(wide.find(L'\0') == std::wstring::npos ? wide.size() : wide.find(L'\0'));
  std::string name;
  if (wide.empty() || !to_utf8(wide, name)) return std::nullopt;
  return name;
}

}  // namespace zelk
