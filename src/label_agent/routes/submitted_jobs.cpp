#include "label_agent/routes/submitted_jobs.h"

#include <algorithm>

namespace zelk {

void SubmittedJobs::add(SpoolerJobId id, std::string printer) {
  const std::lock_guard lock(mutex_);
  // A spooler that starts again numbers its jobs from the start: the newer job owns the id.
  std::erase_if(jobs_, [id](const auto& job) { return job.first == id; });
  jobs_.emplace_back(id, std::move(printer));
  if (jobs_.size() > SUBMITTED_JOBS_KEPT) jobs_.pop_front();
}

std::optional<std::string> SubmittedJobs::printer_of(SpoolerJobId id) const {
  const std::lock_guard lock(mutex_);
  const auto found = std::find_if(jobs_.begin(), jobs_.end(), [id](const auto& job) { return job.first == id; });
  if (found == jobs_.end()) return std::nullopt;
  return found->second;
}

SubmittedJobs& submitted_jobs() {
  static SubmittedJobs jobs;
  return jobs;
}

}  // namespace zelk
