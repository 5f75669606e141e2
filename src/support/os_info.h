// The operating system the program runs on, as a line for the log and the diagnosis report.
#pragma once

#include <string>

namespace zelk {

// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0 x86_64"; "Windows 10.0.19045" (with "(Wine 8.0)"
// when the program runs under Wine).
std::string os_description();

}  // namespace zelk
