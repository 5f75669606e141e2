// The default printer through CUPS: the user's lpoptions default, else the server's; LPDEST and
// PRINTER in the environment come first, as for lp.
#include <cups/cups.h>

#include "printing/document_printer.h"

namespace zelk {

std::optional<std::string> document_default_printer() {
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  if (dest == nullptr) return std::nullopt;
  std::string name = dest->name;
  cupsFreeDests(1, dest);
  return name;
}

}  // namespace zelk
