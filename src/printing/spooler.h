// The print spooler: the printers the user can print to, and raw jobs sent to one of them.
// One backend per platform (winspool on Windows, CUPS on Linux) behind these functions. They
// are called from the label agent's worker threads, several calls at once, and from the window's
// command threads; each call opens and closes its own spooler handles or connections and keeps
// nothing between calls, so calls on different threads share nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// Names of the printers the user can print to, sorted by their UTF-8 bytes, without duplicates.
// A machine without printers, or whose spooler is not running, gives the empty list.
std::expected<std::vector<std::string>, std::string> list_printers();

// The spooler's number for a job: CUPS' job id, or the id StartDocPrinterW gives.
using SpoolerJobId = std::uint32_t;

// Sends the bytes unchanged as one raw job named "Zelk labels" to the printer. A blank name or an
// empty job fails before anything reaches the spooler. Success means the spooler accepted every
// byte, and gives the job's id; the printing itself is followed with spooler_job_status.
std::expected<SpoolerJobId, std::string> spool_raw_job(std::string_view printer_name, std::string_view bytes);

// Where a job is, in the words the agent's pages read: state is one of "queued", "held",
// "printing", "done", "canceled", "failed"; reasons are short words ("paper-out", "ribbon-out",
// "cover-open", "paper-jam", "offline", "paused", ...) or, where there is no word of ours, the
// spooler's own keyword. While the job waits or prints, the printer's reasons count too.
struct SpoolerJobStatus {
  std::string state;
  std::vector<std::string> reasons;
  // False when the spooler no longer holds the job (state and reasons are then empty): Windows
  // removes a job from its queue once it has printed or was deleted, and CUPS forgets old jobs.
  // Either way the job has ended; the spooler keeps no record of how.
  bool known = true;
};

// The state of a job on a printer. Only jobs that this program submitted are asked about.
std::expected<SpoolerJobStatus, std::string> spooler_job_status(std::string_view printer_name, SpoolerJobId id);

// A printer as the spooler sees it: state is "ready", "printing", "stopped", "offline" or
// "missing" (the spooler has no such printer); reasons as for a job; jobs is the number of jobs
// waiting or printing on it.
struct SpoolerPrinterStatus {
  bool accepting = false;
  std::uint32_t jobs = 0;
  std::string state;
  std::vector<std::string> reasons;
};

// The state of the named printer (not blank).
std::expected<SpoolerPrinterStatus, std::string> spooler_printer_status(std::string_view printer_name);

// Adds word to reasons unless it is there already; reasons keep the order they were found in.
void add_reason(std::vector<std::string>& reasons, std::string word);

// A raw job made while it is sent, so that it is never held whole: its length, known beforehand,
// and a function that hands its bytes in order, piece by piece, to `put`.
struct RawJobPieces {
  std::uint64_t bytes = 0;
  std::function<void(const std::function<void(std::string_view)>& put)> write;
};

// The same, for a job made in pieces: each piece is one write to the spooler, all within one
// document of one job. A job whose pieces do not add up to its length fails as a short write.
std::expected<SpoolerJobId, std::string> spool_raw_job(std::string_view printer_name, const RawJobPieces& job);

// Sorts names by their UTF-8 bytes (case-sensitive, capitals first) and drops repeated names.
std::vector<std::string> sorted_unique_printer_names(std::vector<std::string> names);

// The checks made before any spooler call: the name must not be blank (Unicode white space only)
// and the job must have bytes. Gives the user-facing text of the first check that fails.
std::expected<void, std::string> check_raw_job(std::string_view printer_name, std::string_view bytes);
std::expected<void, std::string> check_raw_job(std::string_view printer_name, std::uint64_t job_bytes);

// The name under which a raw job shows in the spooler's queue.
inline constexpr std::string_view SPOOLER_DOCUMENT_NAME = "Zelk labels";

// A page's raw bytes to a printer it names (a USB receipt printer, say), as opposed to label jobs
// to the chosen label printer. The bytes go unchanged as one raw job of this name.
inline constexpr std::string_view RAW_PRINTER_DOCUMENT_NAME = "Zelk raw";

// The most bytes one such job may hold: the agent's body limit, so that both paths take the same.
inline constexpr std::uint64_t MAX_RAW_PRINTER_JOB_BYTES = 2'000'000;

// The printers a page may choose from: the spooler's list (as list_printers gives it) and the
// system's default printer, "" when there is none or it is not in the list.
struct PrinterChoices {
  std::string default_printer;
  std::vector<std::string> printers;
};
std::expected<PrinterChoices, std::string> printer_choices();

// The system's default printer as the spooler names it; "" when none is set (or no spooler runs).
std::expected<std::string, std::string> default_printer_name();

// The checks made before a page's raw job reaches the spooler, in this order: the name is not
// blank ("Printer name missing"), is UTF-8 ("Printer name is not UTF-8 text") and holds no
// control character ("Printer name holds a control character"); the job has bytes ("No slip
// bytes") and at most MAX_RAW_PRINTER_JOB_BYTES ("Job too large: N bytes, at most 2000000").
std::expected<void, std::string> check_raw_printer_job(std::string_view printer_name, std::uint64_t job_bytes);

// Sends a page's bytes unchanged as one raw job to the named printer, after check_raw_printer_job.
// Success means the spooler holds the job, and gives its id (followed with spooler_job_status); a
// printer that is offline or unplugged still takes the job, whose state then says so. A printer
// the spooler does not have gives "Printer not found: NAME"; any other refusal "Print to NAME:
// REASON", the spooler's own reason. On Windows a \\server\queue name that the spooler does not
// list is not found, so that a page cannot make the spooler contact a server of its choosing.
std::expected<SpoolerJobId, std::string> spool_raw_printer_job(std::string_view printer_name, std::string_view bytes);

}  // namespace zelk
