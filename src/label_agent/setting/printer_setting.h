// The chosen label printer: kept in a one-line file under the user's local application-data
// folder and, while the program runs, in SharedPrinterName.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace zelk {

// The setting file: <LOCALAPPDATA or HOME or .>/Zelk/label-printer.txt. LOCALAPPDATA counts when
// it exists, even empty (the path is then relative).
std::filesystem::path label_printer_setting_path();

// The stored name, trimmed; empty when the file is missing, unreadable or not valid UTF-8.
std::string load_label_printer_setting();

// Stores the (already trimmed) name as the file's whole content, with no line end, creating the
// folder when needed. Gives the system's description of the error on failure.
std::expected<void, std::string> save_label_printer_setting(const std::string& name);

// The label printer name shared between start-up and the label agent: one text under one lock.
// Copies of this handle share the same text. The lock is held only to copy or swap the text.
class SharedPrinterName {
 public:
  explicit SharedPrinterName(std::string name = {});
  std::string read() const;
  void replace(std::string name);

 private:
  struct State {
    mutable std::mutex lock;
    std::string name;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zelk
