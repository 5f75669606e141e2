// What a page is told of its jobs once the spooler no longer holds them: the same on every
// spooler, from what this agent saw of each job.
#include "label_agent/routes/submitted_jobs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

const SpoolerJobStatus GONE{{}, {}, false};

TEST(SubmittedJobs, AJobTheSpoolerNoLongerHoldsReadsItsLastEndState) {
  SubmittedJobs jobs;
  jobs.add(1, "Labels");
  jobs.add(2, "Labels");
  jobs.add(3, "Labels");

  // While the spooler holds a job, its status passes as it is.
  const SpoolerJobStatus waiting{"queued", {"paper-out"}, true};
  const auto passed = jobs.as_reported(1, waiting);
  EXPECT_EQ(passed.state, "queued");
  EXPECT_EQ(passed.reasons, std::vector<std::string>{"paper-out"});

  struct Case {
    SpoolerJobId id;
    std::vector<std::string> seen;  // states the spooler gave before it let the job go
    std::string reported;
  } cases[] = {
      {1, {"queued", "printing"}, "done"},  // never seen to end: Windows removes printed jobs
      {2, {"printing", "failed"}, "failed"},
      {3, {"held", "canceled", "queued"}, "canceled"},
  };
  for (const auto& c : cases) {
    for (const auto& state : c.seen) jobs.as_reported(c.id, SpoolerJobStatus{state, {"offline"}, true});
    const auto gone = jobs.as_reported(c.id, GONE);
    EXPECT_EQ(gone.state, c.reported) << c.id;
    EXPECT_TRUE(gone.reasons.empty()) << c.id;
    EXPECT_TRUE(gone.known) << c.id;
    EXPECT_EQ(jobs.as_reported(c.id, GONE).state, c.reported) << "asked again: " << c.id;
  }

  // A spooler that starts again numbers its jobs anew: the new job with an old id starts afresh.
  jobs.add(2, "Other");
  EXPECT_EQ(jobs.as_reported(2, GONE).state, "done");
}

}  // namespace
}  // namespace zelk
