/*
 * Passes an address to the replacement launcher when one is set, otherwise to the Windows shell,
 * where the attempt and a refusal are logged.
 */
#include "desktop/shell/windows/system_launcher.h"

#include <windows.h>

#include <shellapi.h>

#include "support/log.h"
#include "support/text.h"

namespace zelk {
namespace {

// Holds the process's one launcher slot; an empty std::function tests false, which is what selects
// ShellExecuteW.
SystemLauncher& replacement() {
  static SystemLauncher launcher;
  return launcher;
}

}  // namespace

void open_with_system(const std::string& url) {
  if (replacement()) {
    replacement()(url);
    return;
  }
  log_info("handed to the system: " + address_for_log(url));
  // ShellExecuteW reports success with a value above 32.
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) log_warning("the system could not open " + address_for_log(url) + ": error " + std::to_string(result));
}

void replace_system_launcher(SystemLauncher launcher) { replacement() = std::move(launcher); }

}  // namespace zelk
