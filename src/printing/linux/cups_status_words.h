// CUPS' job and printer states and state-reason keywords in the words the agent's pages read.
// Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// IPP job-state (3 pending … 9 completed) as "queued", "held", "printing", "done", "canceled" or
// "failed".
std::string cups_job_state_word(int job_state);

// IPP printer-state (3 idle, 4 processing, 5 stopped) with the printer's reasons in our words:
// "offline" when a reason says so, else "ready", "printing" or "stopped".
std::string cups_printer_state_word(int printer_state, const std::vector<std::string>& reasons);

// One printer-state-reasons or job-state-reasons keyword in our words; a keyword with no word of
// ours comes back as it is, and "none" (no reason) as the empty text.
std::string cups_reason_word(std::string_view keyword);

}  // namespace zelk
