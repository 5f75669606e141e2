// The print spooler: the printers the user can print to, and raw jobs sent to one of them.
// One backend per platform (winspool on Windows, CUPS on Linux) behind these functions. Both
// are called on the label agent thread, one call at a time; each call opens and closes its own
// spooler handles or connections and keeps nothing between calls.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// Names of the printers the user can print to, sorted by their UTF-8 bytes, without duplicates.
// A machine without printers, or whose spooler is not running, gives the empty list.
std::expected<std::vector<std::string>, std::string> list_printers();

// Sends the bytes unchanged as one raw job named "Zelk labels" to the printer. A blank name or an
// empty job fails before anything reaches the spooler. Success means the spooler accepted every
// byte; the printing itself is not followed.
std::expected<void, std::string> spool_raw_job(std::string_view printer_name, std::string_view bytes);

// Sorts names by their UTF-8 bytes (case-sensitive, capitals first) and drops repeated names.
std::vector<std::string> sorted_unique_printer_names(std::vector<std::string> names);

// The checks made before any spooler call: the name must not be blank (Unicode white space only)
// and the job must have bytes. Gives the user-facing text of the first check that fails.
std::expected<void, std::string> check_raw_job(std::string_view printer_name, std::string_view bytes);

// The name under which a raw job shows in the spooler's queue.
inline constexpr std::string_view SPOOLER_DOCUMENT_NAME = "Zelk labels";

}  // namespace zelk
