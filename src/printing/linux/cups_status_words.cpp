#include "printing/linux/cups_status_words.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zelk {
namespace {

// Printer reasons carry a severity suffix ("media-empty-error", "offline-report"); the meaning is
// the same whatever the severity.
std::string_view without_severity(std::string_view keyword) {
  for (std::string_view suffix : {"-error", "-warning", "-report"})
    if (keyword.ends_with(suffix)) return keyword.substr(0, keyword.size() - suffix.size());
  return keyword;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> REASON_WORDS{{
    {"media-empty", "paper-out"},
    {"media-needed", "paper-out"},
    {"media-jam", "paper-jam"},
    {"cover-open", "cover-open"},
    {"door-open", "cover-open"},
    {"interlock-open", "cover-open"},
    // On a thermal transfer label printer the marker supply is the ribbon.
    {"marker-supply-empty", "ribbon-out"},
    {"toner-empty", "ribbon-out"},
    {"offline", "offline"},
    {"shutdown", "offline"},
    {"paused", "paused"},
    // A job held back because its printer is disabled.
    {"printer-stopped", "paused"},
}};

}  // namespace

std::string cups_job_state_word(int job_state) {
  switch (job_state) {
    case 3: return "queued";    // pending
    case 4: return "held";      // pending-held
    case 5: return "printing";  // processing
    case 6: return "held";      // processing-stopped: waits for its printer to be started again
    case 7: return "canceled";
    case 8: return "failed";    // aborted by the system
    case 9: return "done";      // completed
    default: return "queued";
  }
}

std::string cups_printer_state_word(int printer_state, const std::vector<std::string>& reasons) {
  if (std::find(reasons.begin(), reasons.end(), "offline") != reasons.end()) return "offline";
  switch (printer_state) {
    case 4: return "printing";
    case 5: return "stopped";
    default: return "ready";
  }
}

std::string cups_reason_word(std::string_view keyword) {
  if (keyword == "none") return {};
  const std::string_view meaning = without_severity(keyword);
  for (const auto& [cups, ours] : REASON_WORDS)
    if (meaning == cups) return std::string(ours);
  return std::string(keyword);
}

}  // namespace zelk
