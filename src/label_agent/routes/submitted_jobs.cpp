/*
 * Keeps a bounded list of spooled jobs under one lock, so the print routes can add to it while
 * status requests read it. Lookups scan the list, which its limit keeps short.
 */
#include "label_agent/routes/submitted_jobs.h"

#include <algorithm>

namespace zelk {

void SubmittedJobs::add(SpoolerJobId id, std::string printer) {
  const std::lock_guard lock(mutex_);
  // A spooler that starts again numbers its jobs from the start: the newer job owns the id.
  std::erase_if(jobs_, [id](const Job& job) { return job.id == id; });
  jobs_.push_back(Job{id, std::move(printer), {}});
  // Each call adds at most one job, so dropping one is enough: the 257th pushes out the first.
  if (jobs_.size() > SUBMITTED_JOBS_KEPT) jobs_.pop_front();
}

std::optional<std::string> SubmittedJobs::printer_of(SpoolerJobId id) const {
  const std::lock_guard lock(mutex_);
  const auto found = std::find_if(jobs_.begin(), jobs_.end(), [id](const Job& job) { return job.id == id; });
  if (found == jobs_.end()) return std::nullopt;
  return found->printer;
}

SpoolerJobStatus SubmittedJobs::as_reported(SpoolerJobId id, SpoolerJobStatus status) {
  const std::lock_guard lock(mutex_);
  const auto found = std::find_if(jobs_.begin(), jobs_.end(), [id](const Job& job) { return job.id == id; });
  const bool ended = status.state == "done" || status.state == "canceled" || status.state == "failed";
  if (status.known) {
    if (ended && found != jobs_.end()) found->end_state = status.state;
    return status;
  }
  // The job may have left the list since printer_of found it; it is then reported as "done", like
  // one with no end state seen.
  const bool seen = found != jobs_.end() && !found->end_state.empty();
  return SpoolerJobStatus{seen ? found->end_state : "done", {}, true};
}

SubmittedJobs& submitted_jobs() {
  static SubmittedJobs jobs;
  return jobs;
}

}  // namespace zelk
