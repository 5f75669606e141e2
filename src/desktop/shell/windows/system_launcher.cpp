#include "desktop/shell/windows/system_launcher.h"

#include <windows.h>

#include <shellapi.h>

#include "support/text.h"

namespace zelk {
namespace {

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
  ShellExecuteW(nullptr, L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void replace_system_launcher(SystemLauncher launcher) { replacement() = std::move(launcher); }

}  // namespace zelk
