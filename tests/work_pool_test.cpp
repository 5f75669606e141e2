#include "label_agent/work/work_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace zelk {
namespace {

using namespace std::chrono_literals;

// A gate a job waits at until the test opens it; the test can wait until a job has reached it.
class Gate {
 public:
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void wait_for_arrivals(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= count; });
  }
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

PoolJob job(std::function<void()> run, std::string lane = {}, bool spooler = false) {
  PoolJob job;
  job.run = std::move(run);
  job.lane = std::move(lane);
  job.spooler = spooler;
  return job;
}

TEST(WorkPool, JobsOfOneLaneRunOneAtATimeInSubmissionOrderWhileOtherLanesGoOn) {
  WorkPool pool(3, 3, 32);
  Gate first;
  std::mutex mutex;
  std::vector<std::string> order;
  int in_lane = 0, most_in_lane = 0;
  auto record = [&](std::string name, bool counted) {
    const std::lock_guard lock(mutex);
    order.push_back(std::move(name));
    if (counted) most_in_lane = std::max(most_in_lane, in_lane);
  };
  auto printer_job = [&](std::string name) {
    return job(
        [&, name] {
          {
            const std::lock_guard lock(mutex);
            ++in_lane;
          }
          if (name == "a1") first.arrive_and_wait();
          record(name, true);
          const std::lock_guard lock(mutex);
          --in_lane;
        },
        "printer A", true);
  };
  ASSERT_TRUE(pool.submit(printer_job("a1")));
  first.wait_for_arrivals(1);
  for (const char* name : {"a2", "a3", "a4"}) ASSERT_TRUE(pool.submit(printer_job(name)));
  // Another printer's job does not wait behind printer A's.
  std::promise<void> other_ran;
  ASSERT_TRUE(pool.submit(job([&] { other_ran.set_value(); }, "printer B", true)));
  ASSERT_EQ(other_ran.get_future().wait_for(10s), std::future_status::ready);
  first.open();
  std::promise<void> last_ran;
  ASSERT_TRUE(pool.submit(job([&] { last_ran.set_value(); }, "printer A", true)));
  ASSERT_EQ(last_ran.get_future().wait_for(10s), std::future_status::ready);
  const std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
  EXPECT_EQ(most_in_lane, 1);
}

TEST(WorkPool, SpoolerJobsLeaveAWorkerForOtherWorkAndTheQueueIsBounded) {
  WorkPool pool(2, 1, 2);
  Gate spooler;
  ASSERT_TRUE(pool.submit(job([&] { spooler.arrive_and_wait(); }, "", true)));
  spooler.wait_for_arrivals(1);
  // The second spooler job waits for the only spooler place; a preview runs beside the first.
  std::promise<void> second_spooler_ran, preview_ran;
  ASSERT_TRUE(pool.submit(job([&] { second_spooler_ran.set_value(); }, "", true)));
  ASSERT_TRUE(pool.submit(job([&] { preview_ran.set_value(); })));
  ASSERT_EQ(preview_ran.get_future().wait_for(10s), std::future_status::ready);
  auto second = second_spooler_ran.get_future();
  // Two may wait: the second spooler job and one more; a third is refused.
  Gate filler;
  ASSERT_TRUE(pool.submit(job([&] { filler.arrive_and_wait(); }, "", true)));
  EXPECT_FALSE(pool.submit(job([] {})));
  EXPECT_NE(second.wait_for(0s), std::future_status::ready);
  spooler.open();
  filler.open();
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
}

TEST(WorkPool, AJobPastItsTimeLimitIsGivenUpAndStuckSpoolerWorkersRefuseMoreSpoolerWork) {
  WorkPool pool(2, 1, 8);
  Gate stuck;
  std::promise<void> stuck_overdue, queued_overdue;
  PoolJob first = job([&] { stuck.arrive_and_wait(); }, "printer", true);
  first.time_limit = 50ms;
  first.overdue = [&] { stuck_overdue.set_value(); };
  ASSERT_TRUE(pool.submit(std::move(first)));
  stuck.wait_for_arrivals(1);
  // Queued behind the stuck job in its lane: given up unrun once its own limit passes.
  bool queued_ran = false;
  PoolJob queued = job([&] { queued_ran = true; }, "printer", true);
  queued.time_limit = 50ms;
  queued.overdue = [&] { queued_overdue.set_value(); };
  ASSERT_TRUE(pool.submit(std::move(queued)));
  ASSERT_EQ(stuck_overdue.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_EQ(queued_overdue.get_future().wait_for(10s), std::future_status::ready);
  // Every spooler place is held by overdue work: spooler work is refused, other work is not.
  EXPECT_FALSE(pool.submit(job([] {}, "", true)));
  std::promise<void> preview_ran;
  ASSERT_TRUE(pool.submit(job([&] { preview_ran.set_value(); })));
  ASSERT_EQ(preview_ran.get_future().wait_for(10s), std::future_status::ready);
  // The stuck call ends on its worker: the place comes back.
  stuck.open();
  std::promise<void> later_ran;
  for (;;) {
    if (pool.submit(job([&] { later_ran.set_value(); }, "printer", true))) break;
    std::this_thread::yield();
  }
  ASSERT_EQ(later_ran.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(queued_ran);
}

}  // namespace
}  // namespace zelk
