// Where the main window goes at start-up: the start hook that points it at the POS address.
// (The start page itself, ui/index.html, is embedded and served by the shell.)
#pragma once

#include <string_view>

#include "desktop/shell/shell.h"

namespace zelk {

// The start hook. pos_url is the POS address in force, as resolve_pos_url gives it. Parses it as
// an absolute URL (leading and trailing C0 controls and spaces, and tabs and newlines inside, are
// dropped by the parser) and asks the window labelled "main" to navigate there. Does nothing when
// there is no such window or the text does not parse; a failed navigation is ignored.
void open_pos_in_main_window(ShellApp& app, std::string_view pos_url);

}  // namespace zelk
