// The parts of spooler access that every platform shares: the order of printer names, the
// checks made before a job reaches the spooler, and a job in memory sent as one piece.
#include "printing/spooler.h"

#include <algorithm>

#include "support/text.h"

namespace zelk {

std::vector<std::string> sorted_unique_printer_names(std::vector<std::string> names) {
  // std::string compares as unsigned bytes, which for UTF-8 is code point order (unlike UTF-16
  // units, which put U+10000 and above before U+E000..U+FFFF).
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::expected<void, std::string> check_raw_job(std::string_view printer_name, std::uint64_t job_bytes) {
  if (trim_white_space(printer_name).empty())
    return std::unexpected("Label printer not set \xE2\x80\x94 pick the TVS / barcode printer in Label Design");
  if (job_bytes == 0) return std::unexpected("No label bytes");
  return {};
}

std::expected<void, std::string> check_raw_job(std::string_view printer_name, std::string_view bytes) {
  return check_raw_job(printer_name, std::uint64_t{bytes.size()});
}

std::expected<SpoolerJobId, std::string> spool_raw_job(std::string_view printer_name, std::string_view bytes) {
  // A job already in memory goes as one piece: one write.
  return spool_raw_job(printer_name, RawJobPieces{bytes.size(), [bytes](const auto& put) { put(bytes); }});
}

std::expected<void, std::string> check_raw_printer_job(std::string_view printer_name, std::uint64_t job_bytes) {
  if (trim_white_space(printer_name).empty()) return std::unexpected("Printer name missing");
  if (!is_valid_utf8(printer_name)) return std::unexpected("Printer name is not UTF-8 text");
  // C0 controls, DEL and the C1 controls (U+0080..U+009F, two bytes in UTF-8 starting 0xC2): no
  // spooler names a printer with them, and they would garble the texts that echo the name.
  for (std::size_t i = 0; i < printer_name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(printer_name[i]);
    const bool c1 = byte == 0xC2 && i + 1 < printer_name.size() &&
                    static_cast<unsigned char>(printer_name[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(printer_name[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) return std::unexpected("Printer name holds a control character");
  }
  if (job_bytes == 0) return std::unexpected("No slip bytes");
  if (job_bytes > MAX_RAW_PRINTER_JOB_BYTES)
    return std::unexpected("Job too large: " + std::to_string(job_bytes) + " bytes, at most " +
                           std::to_string(MAX_RAW_PRINTER_JOB_BYTES));
  return {};
}

std::expected<PrinterChoices, std::string> printer_choices() {
  auto printers = list_printers();
  if (!printers) return std::unexpected(printers.error());
  auto default_name = default_printer_name();
  if (!default_name) return std::unexpected(default_name.error());
  // A default that the list lacks (a setting naming a printer since removed) cannot be printed to.
  if (std::find(printers->begin(), printers->end(), *default_name) == printers->end()) default_name->clear();
  return PrinterChoices{std::move(*default_name), std::move(*printers)};
}

void add_reason(std::vector<std::string>& reasons, std::string word) {
  if (std::find(reasons.begin(), reasons.end(), word) == reasons.end()) reasons.push_back(std::move(word));
}

}  // namespace zelk
