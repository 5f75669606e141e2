/*
 * Turns the status bits that winspool reports for a job or a printer into the state and reason
 * words of the spooler interface. The bits are read twice, independently: a chain of tests picks
 * one state, and a walk through a table collects the reasons. For a job still queued, held or
 * printing, spooler_job_status appends the printer's reasons to the job's own list. Nothing here
 * calls the spooler or keeps data between calls.
 */
#include "printing/windows/winspool_status_words.h"

#include <windows.h>
#include <winspool.h>

#include <array>
#include <utility>

namespace zelk {
namespace {

// Row order is the order of the words in reasons. A bit without a row, such as
// JOB_STATUS_PRINTING, adds no word.
constexpr std::array<std::pair<DWORD, const char*>, 6> JOB_REASONS{{
    {JOB_STATUS_PAUSED, "paused"},
    {JOB_STATUS_OFFLINE, "offline"},
    {JOB_STATUS_PAPEROUT, "paper-out"},
    {JOB_STATUS_USER_INTERVENTION, "user-intervention"},
    {JOB_STATUS_BLOCKED_DEVQ, "blocked"},
    {JOB_STATUS_ERROR, "error"},
}};

// Three bits share "offline", and add_reason keeps it once. A reason need not change the state:
// PRINTER_STATUS_TONER_LOW alone, with no jobs, gives "ready" with "ribbon-low".
constexpr std::array<std::pair<DWORD, const char*>, 18> PRINTER_REASONS{{
    {PRINTER_STATUS_PAUSED, "paused"},
    {PRINTER_STATUS_PAPER_OUT, "paper-out"},
    {PRINTER_STATUS_PAPER_JAM, "paper-jam"},
    {PRINTER_STATUS_DOOR_OPEN, "cover-open"},
    // A label printer's driver reports its ribbon as the toner.
    {PRINTER_STATUS_NO_TONER, "ribbon-out"},
    {PRINTER_STATUS_TONER_LOW, "ribbon-low"},
    {PRINTER_STATUS_OFFLINE, "offline"},
    {PRINTER_STATUS_NOT_AVAILABLE, "offline"},
    {PRINTER_STATUS_SERVER_UNKNOWN, "offline"},
    {PRINTER_STATUS_PAPER_PROBLEM, "paper-problem"},
    {PRINTER_STATUS_MANUAL_FEED, "manual-feed"},
    {PRINTER_STATUS_OUTPUT_BIN_FULL, "output-bin-full"},
    {PRINTER_STATUS_USER_INTERVENTION, "user-intervention"},
    {PRINTER_STATUS_OUT_OF_MEMORY, "out-of-memory"},
    {PRINTER_STATUS_PAGE_PUNT, "page-punt"},
    {PRINTER_STATUS_PENDING_DELETION, "pending-deletion"},
    {PRINTER_STATUS_ERROR, "error"},
    {PRINTER_STATUS_WARMING_UP, "warming-up"},
}};

// The bits that keep a printer from printing until someone acts.
constexpr DWORD STOPPING = PRINTER_STATUS_PAUSED | PRINTER_STATUS_ERROR | PRINTER_STATUS_PENDING_DELETION |
                           PRINTER_STATUS_PAPER_JAM | PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_PAPER_PROBLEM |
                           PRINTER_STATUS_MANUAL_FEED | PRINTER_STATUS_OUTPUT_BIN_FULL | PRINTER_STATUS_NO_TONER |
                           PRINTER_STATUS_USER_INTERVENTION | PRINTER_STATUS_OUT_OF_MEMORY |
                           PRINTER_STATUS_DOOR_OPEN | PRINTER_STATUS_PAGE_PUNT;
// The same bits that PRINTER_REASONS words as "offline"; keep the two in step, or state and
// reasons disagree.
constexpr DWORD OFFLINE = PRINTER_STATUS_OFFLINE | PRINTER_STATUS_NOT_AVAILABLE | PRINTER_STATUS_SERVER_UNKNOWN;
constexpr DWORD WORKING = PRINTER_STATUS_PRINTING | PRINTER_STATUS_PROCESSING | PRINTER_STATUS_BUSY |
                          PRINTER_STATUS_IO_ACTIVE | PRINTER_STATUS_WARMING_UP | PRINTER_STATUS_INITIALIZING;
// A job the spooler is trying to print, even when the device holds it up.
constexpr DWORD JOB_AT_DEVICE = JOB_STATUS_PRINTING | JOB_STATUS_ERROR | JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT |
                                JOB_STATUS_USER_INTERVENTION;

}  // namespace

// Several bits may be set at once: JOB_STATUS_PRINTING with JOB_STATUS_PAPEROUT gives "printing"
// and "paper-out", while 0 gives "queued" without reasons.
SpoolerJobStatus winspool_job_status(std::uint32_t job_status) {
  SpoolerJobStatus status;
  // First match wins: the end states, then a job blocked for good, then the waiting ones.
  if (job_status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE))
    status.state = "done";
  else if (job_status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED))
    status.state = "canceled";
  else if (job_status & JOB_STATUS_BLOCKED_DEVQ)
    status.state = "failed";
  else if (job_status & JOB_STATUS_PAUSED)
    status.state = "held";
  else if (job_status & JOB_AT_DEVICE)
    status.state = "printing";
  else
    status.state = "queued";  // spooling, waiting its turn, or restarted
  // Runs whatever the state, so a "done" job whose error bit is still set also carries "error".
  for (const auto& [bit, word] : JOB_REASONS)
    if (job_status & bit) add_reason(status.reasons, word);
  return status;
}

// Appends without clearing, so a job's own reasons stay first: "paper-out" plus a printer out of
// paper with its door open gives "paper-out", "cover-open".
void add_winspool_printer_reasons(std::uint32_t printer_status, std::uint32_t attributes,
                                  std::vector<std::string>& reasons) {
  for (const auto& [bit, word] : PRINTER_REASONS)
    if (printer_status & bit) add_reason(reasons, word);
  // Working offline is an attribute of the queue, not a status bit, so the table cannot find it.
  if (attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) add_reason(reasons, "offline");
}

SpoolerPrinterStatus winspool_printer_status(std::uint32_t printer_status, std::uint32_t attributes,
                                             std::uint32_t jobs) {
  SpoolerPrinterStatus status;
  status.accepting = (printer_status & PRINTER_STATUS_PENDING_DELETION) == 0;
  status.jobs = jobs;
  add_winspool_printer_reasons(printer_status, attributes, status.reasons);
  // Order matters: testing jobs before STOPPING would show a paused printer with two waiting jobs
  // as "printing" instead of "stopped".
  if ((printer_status & OFFLINE) || (attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE))
    status.state = "offline";
  else if (printer_status & STOPPING)
    status.state = "stopped";
  else if ((printer_status & WORKING) || jobs > 0)  // many drivers set no bit while a job prints
    status.state = "printing";
  else
    status.state = "ready";
  return status;
}

}  // namespace zelk
