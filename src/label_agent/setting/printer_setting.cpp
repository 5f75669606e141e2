/*
 * Keeps the label printer's name in two places, a small UTF-8 text file and a text in memory
 * behind a mutex. Neither updates the other here: saving leaves the shared name as it was and
 * replacing the shared name writes no file, so a caller that wants both must do both.
 */
#include "label_agent/setting/printer_setting.h"

#include "support/environment.h"
#include "support/files.h"
#include "support/text.h"

namespace zelk {

std::filesystem::path label_printer_setting_path() {
  std::filesystem::path base;
  if (auto local = read_env_path("LOCALAPPDATA")) {
    base = std::move(*local);
  } else if (auto home = read_env_path("HOME")) {
    base = std::move(*home);
  } else {
    base = ".";
  }
  return base / "Zelk" / "label-printer.txt";
}

std::string load_label_printer_setting() {
  const auto bytes = read_whole_file(label_printer_setting_path());
  if (!bytes || !is_valid_utf8(*bytes)) return {};
  return std::string(trim_white_space(*bytes));
}

std::expected<void, std::string> save_label_printer_setting(const std::string& name) {
  const auto path = label_printer_setting_path();
  if (path.has_parent_path()) {
    if (auto made = create_folders(path.parent_path()); !made) return made;
  }
  // Trimmed here as well, so the file holds the same text that loading gives back.
  return replace_file_contents(path, trim_white_space(name));
}

SharedPrinterName::SharedPrinterName(std::string name) : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
}

std::string SharedPrinterName::read() const {
  std::lock_guard guard(state_->lock);
  // The copy is made before the guard unlocks, so a later replace cannot change the caller's text.
  return state_->name;
}

void SharedPrinterName::replace(std::string name) {
  // Swap under the lock; the old text is freed after the lock is released.
  {
    std::lock_guard guard(state_->lock);
    state_->name.swap(name);
  }
}

}  // namespace zelk
