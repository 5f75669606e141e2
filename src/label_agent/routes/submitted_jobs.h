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
#include <utility>

#include "printing/spooler.h"

namespace zelk {

inline constexpr std::size_t SUBMITTED_JOBS_KEPT = 256;

class SubmittedJobs {
 public:
  // Remembers a job; the oldest is forgotten once SUBMITTED_JOBS_KEPT are kept.
  void add(SpoolerJobId id, std::string printer);
  // The printer the job went to, or nullopt for a job not (or no longer) kept.
  std::optional<std::string> printer_of(SpoolerJobId id) const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<SpoolerJobId, std::string>> jobs_;  // oldest first
};

// The agent's list: one per process, as there is one agent per process.
SubmittedJobs& submitted_jobs();

}  // namespace zelk
