// The label jobs this agent handed to the spooler since it started, so that a page can follow
// them: the last SUBMITTED_JOBS_KEPT, by spooler job id, with the printer each went to. Only these
// jobs are ever looked up, so a page never learns about anyone else's.
//
// Threading: any thread; one lock, held only while the list is read or changed.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "printing/spooler.h"

namespace zelk {

inline constexpr std::size_t SUBMITTED_JOBS_KEPT = 256;

class SubmittedJobs {
 public:
  // Remembers a job; the oldest is forgotten once SUBMITTED_JOBS_KEPT are kept.
  void add(SpoolerJobId id, std::string printer);
  // The printer the job went to, or nullopt for a job not (or no longer) kept.
  std::optional<std::string> printer_of(SpoolerJobId id) const;
  // The job's status as a page is told it, the same on every spooler: as the spooler gives it
  // while it holds the job (an end state it gives is remembered), and once it holds the job no
  // more, the last end state seen here ("done", "canceled" or "failed"), or "done" when none was
  // seen (what Windows' removal of printed jobs means; it removes deleted ones too, without a
  // trace), with no reasons.
  SpoolerJobStatus as_reported(SpoolerJobId id, SpoolerJobStatus status);

 private:
  struct Job {
    SpoolerJobId id;
    std::string printer;
    std::string end_state;  // the last end state the spooler gave; empty while none
  };
  mutable std::mutex mutex_;
  std::deque<Job> jobs_;  // oldest first
};

// The agent's list: one per process, as there is one agent per process.
SubmittedJobs& submitted_jobs();

}  // namespace zelk
