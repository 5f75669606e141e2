// Non-ASCII host names through the system's IdnToAscii. Its processing follows the system's own
// IDNA rules, which agree with UTS #46 on common names (mapping, case folding, refused
// characters) but not in every corner.
#include <windows.h>

#include <string>

#include "desktop/web/idna.h"
#include "support/text.h"

namespace zelk {

std::optional<std::string> idna_to_ascii(std::string_view utf8_domain) {
  const std::wstring wide = to_wide(utf8_domain);
  if (wide.empty()) return std::nullopt;
  wchar_t out[256];  // IdnToAscii never gives more than 255 characters
  const int length = IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), out, 256);
  if (length <= 0) return std::nullopt;
  std::string ascii;
  if (!to_utf8(std::wstring_view(out, static_cast<std::size_t>(length)), ascii)) return std::nullopt;
  return ascii;
}

}  // namespace zelk
