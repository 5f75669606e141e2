// The label agent's workers: the work that may block (spooler calls, composing, previewing,
// drawing text pictures) runs here, so that the event loop only accepts, reads, times and answers.
//
// A fixed number of threads take jobs from one bounded queue in arrival order, with three rules:
// - Jobs that share a lane (the printer a job goes to, say) run one at a time, in the order they
//   were submitted, so that one printer's jobs reach the spooler in the order their requests came.
// - Spooler jobs may hang for as long as the spooler does, so they hold at most
//   SPOOLER_WORKER_LIMIT of the threads: one is always left for composing and previewing.
// - A job with a time limit whose limit passes is given up: its `overdue` function runs once (on
//   the pool's watch thread), a job still queued is dropped unrun, and a running one goes on to
//   its end on its worker, which stays held. Once every spooler worker holds such a job, further
//   spooler jobs are refused at once rather than queued behind the stuck ones.
//
// Threading: submit from any thread. `run` runs on a worker, `overdue` on the watch thread; each
// must be safe to run while the other runs. Destroying the pool drops the queued jobs unrun and
// waits for the running ones to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelk {

// Two workers would do for composing and previewing on a small till; four leave room for a
// couple of spooler calls stuck on an unreachable printer.
inline constexpr std::size_t WORKER_THREADS = 4;
// The most workers that spooler calls may hold at once.
inline constexpr std::size_t SPOOLER_WORKER_LIMIT = 3;
// Jobs waiting for a worker; a till's pages send a few requests at a time, so a longer queue
// means the workers cannot keep up and the page is better told to try again.
inline constexpr std::size_t WORK_QUEUE_LIMIT = 32;

struct PoolJob {
  // Jobs with the same non-empty lane run one at a time, in submission order.
  std::string lane;
  // The job calls the spooler and may hang: it counts against SPOOLER_WORKER_LIMIT.
  bool spooler = false;
  // How long after submission the job is given up; none for work that ends by itself.
  std::optional<std::chrono::milliseconds> time_limit;
  std::function<void()> run;
  std::function<void()> overdue;
};

class WorkPool {
 public:
  // Starts `threads` workers (spooler_limit of which may run spooler jobs at once) and the watch
  // thread; queue_limit jobs may wait.
  WorkPool(std::size_t threads = WORKER_THREADS, std::size_t spooler_limit = SPOOLER_WORKER_LIMIT,
           std::size_t queue_limit = WORK_QUEUE_LIMIT);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues the job; false (and the job is dropped unrun) when the queue is full, or when it is a
  // spooler job and every spooler worker is held by a job past its time limit.
  bool submit(PoolJob job);

 private:
  struct Entry {
    PoolJob job;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool running = false;
    bool overdue = false;
  };
  using Entries = std::list<std::shared_ptr<Entry>>;

  void work();
  void watch();
  // The first queued entry that may start now, or end(); under the lock.
  Entries::iterator next_runnable();

  const std::size_t spooler_limit_;
  const std::size_t queue_limit_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable deadlines_changed_;
  Entries queued_;   // in submission order
  Entries running_;
  std::size_t spooler_running_ = 0;
  std::size_t spooler_overdue_ = 0;  // running spooler jobs past their time limit
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zelk
