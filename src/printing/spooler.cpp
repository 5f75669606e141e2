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

void add_reason(std::vector<std::string>& reasons, std::string word) {
  if (std::find(reasons.begin(), reasons.end(), word) == reasons.end()) reasons.push_back(std::move(word));
}

}  // namespace zelk
