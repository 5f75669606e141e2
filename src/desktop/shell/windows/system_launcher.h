// Handing an address to the system: the user's default browser for http: and https:, the
// registered handler for mailto: and tel:. Tests put a recorder in its place, so that no browser
// starts while they run.
//
// UI thread only.
#pragma once

#include <functional>
#include <string>

namespace zelk {

// Opens url (UTF-8, as the page gave it) with ShellExecuteW, or with the launcher a test put in
// place. A failure is not reported: the program has nothing to show for it.
void open_with_system(const std::string& url);

using SystemLauncher = std::function<void(const std::string& url)>;

// Replaces ShellExecuteW for the whole process; an empty function puts it back.
void replace_system_launcher(SystemLauncher launcher);

}  // namespace zelk
