/*
 * Runs queued jobs on worker threads while one more thread watches their deadlines. An entry moves
 * from the queued list to the running list and is removed when its job ends; one that falls due
 * while queued is dropped instead. Both lists, the counters and the entries' flags change only
 * under the one mutex, which is released while a job's own functions run.
 */
#include "label_agent/work/work_pool.h"

#include <algorithm>
#include <string_view>

#include "support/thread.h"

namespace zelk {

using Clock = std::chrono::steady_clock;

WorkPool::WorkPool(std::size_t threads, std::size_t spooler_limit, std::size_t queue_limit)
    : spooler_limit_(spooler_limit), queue_limit_(queue_limit) {
  threads_.reserve(threads + 1);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  threads_.emplace_back([this] { watch(); });
}

WorkPool::~WorkPool() {
  // Outlives the lock's block and the joins, so the dropped jobs are destroyed without the mutex
  // held and after every thread has ended.
  Entries dropped;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queued_);
  }
  work_ready_.notify_all();
  deadlines_changed_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool WorkPool::submit(PoolJob job) {
  const std::lock_guard lock(mutex_);
  if (stopping_ || queued_.size() >= queue_limit_) return false;
  // With a limit of 3, two overdue jobs still let a new one queue, since the third worker may come
  // free.
  if (job.spooler && spooler_overdue_ >= spooler_limit_) return false;
  auto entry = std::make_shared<Entry>();
  // Counted from submission, so time spent waiting in the queue uses up the limit too.
  if (job.time_limit) entry->deadline = Clock::now() + *job.time_limit;
  entry->job = std::move(job);
  queued_.push_back(std::move(entry));
  work_ready_.notify_one();
  if (queued_.back()->deadline) deadlines_changed_.notify_one();
  return true;
}

WorkPool::Entries::iterator WorkPool::next_runnable() {
  // Lanes taken by a running job or by an earlier queued one: a later job of the lane must wait.
  std::vector<std::string_view> taken;
  for (const auto& entry : running_)
    if (!entry->job.lane.empty()) taken.push_back(entry->job.lane);
  for (auto it = queued_.begin(); it != queued_.end(); ++it) {
    const auto& job = (*it)->job;
    const bool lane_free = job.lane.empty() || std::find(taken.begin(), taken.end(), job.lane) == taken.end();
    if (lane_free && (!job.spooler || spooler_running_ < spooler_limit_)) return it;
    // A job held back by the spooler limit also claims its lane, so a later job cannot overtake
    // it. With lane A running and A, B queued, B is returned if it needs no spooler place.
    if (!job.lane.empty()) taken.push_back(job.lane);
  }
  return queued_.end();
}

void WorkPool::work() {
  set_current_thread_name("zelk-agent-work");
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || next_runnable() != queued_.end(); });
    if (stopping_) return;
    // The lock has been held since the wait's check, so this finds an entry and not end().
    const auto next = next_runnable();
    std::shared_ptr<Entry> entry = *next;
    running_.splice(running_.end(), queued_, next);
    entry->running = true;
    if (entry->job.spooler) ++spooler_running_;
    lock.unlock();
    entry->job.run();
    // What the job holds (a request, its connection) goes here, outside the lock.
    std::function<void()>().swap(entry->job.run);
    lock.lock();
    running_.remove(entry);
    if (entry->job.spooler) {
      --spooler_running_;
      // Matches the increment in watch(), which counts a spooler job only if it was already
      // running when its limit passed.
      if (entry->overdue) --spooler_overdue_;
    }
    // A lane or a spooler place came free: any waiting worker may now find a job.
    work_ready_.notify_all();
    // The watch thread may be waiting on this entry's deadline; waking it makes it choose again
    // among the jobs that remain.
    deadlines_changed_.notify_one();
    lock.unlock();
    entry.reset();
    lock.lock();
  }
}

void WorkPool::watch() {
  set_current_thread_name("zelk-agent-time");
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::shared_ptr<Entry> due;
    for (const Entries* list : {&queued_, &running_})
      for (const auto& entry : *list)
        if (entry->deadline && !entry->overdue && (!due || *entry->deadline < *due->deadline)) due = entry;
    if (!due) {
      deadlines_changed_.wait(lock);
      continue;
    }
    if (Clock::now() < *due->deadline) {
      deadlines_changed_.wait_until(lock, *due->deadline);
      continue;
    }
    // Marked before unlocking, so the next scan skips this entry and its overdue function is
    // called once.
    due->overdue = true;
    if (!due->running) {
      queued_.remove(due);
      work_ready_.notify_all();  // its lane came free
    } else if (due->job.spooler) {
      ++spooler_overdue_;
    }
    const auto overdue = due->job.overdue;
    lock.unlock();
    if (overdue) overdue();
    due.reset();
    lock.lock();
  }
}

}  // namespace zelk
