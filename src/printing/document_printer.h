// The printer a document goes to when the page names none: the system's default printer, as the
// spooler keeps it for the signed-in user. One backend per platform (CUPS, winspool).
#pragma once

#include <optional>
#include <string>

namespace zelk {

// The name of the default printer, or nullopt when the system has none (or its spooler cannot
// be reached). Opens and closes its own spooler connection; any thread.
std::optional<std::string> document_default_printer();

}  // namespace zelk
