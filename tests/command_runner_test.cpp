/*
 * Runs CommandRunner with handlers that block on purpose, so that order, queue limits and shared
 * runs can be checked without sleeping. The callbacks of each call add a line to an Answers log,
 * and the test waits for a number of lines before it compares them. A held handler must be
 * released before the test waits for its answer. The log and the gates are declared before the
 * runner, so they are destroyed after it and its threads never use a dead object.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/commands/command_runner.h"

namespace zelk {
namespace {

// Collects the answers the calls get, from whichever thread gives them.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> log;

  // The lock is released before the notification, so a woken waiter does not run straight into it.
  void add(std::string line) {
    {
      std::lock_guard lock(mutex);
      log.push_back(std::move(line));
    }
    changed.notify_all();
  }
  // Returns a copy taken under the lock, possibly with more than count lines. The wait has no time
  // limit, so count must not exceed the answers the submitted calls will give.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return log.size() >= count; });
    return log;
  }
};

// The callbacks copy the name but only refer to answers, which must therefore outlive the runner.
CommandCall make_call(Answers& answers, const std::string& name, const std::string& args) {
  return CommandCall{name, args, [&answers, name](std::string json) { answers.add(name + " ok " + json); },
                     [&answers, name](std::string json) { answers.add(name + " err " + json); }};
}

TEST(CommandRunner, OneAtATimeInOrderOffTheCallingThread) {
  Answers answers;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  const auto caller = std::this_thread::get_id();
  std::mutex gate;
  gate.lock();  // holds the first call until every call is queued

  auto runner = CommandRunner::start([&](CommandCall& call) {
    // Returning false leaves the call unanswered here; the runner then rejects it with the "not
    // found" text.
    if (call.name == "unknown") return false;
    // A count above 1 means another call is still inside the handler. The flag is never cleared,
    // so one overlap is enough to fail the test.
    if (++running > 1) overlapped = true;
    if (std::this_thread::get_id() == caller) overlapped = true;
    if (call.args_json == "\"first\"") {
      std::lock_guard wait(gate);
    }
    --running;
    if (call.name == "fail") {
      call.reject("\"No slip bytes\"");
    } else {
      call.resolve(call.args_json);
    }
    return true;
  });
  ASSERT_TRUE(runner.has_value()) << runner.error();
  (*runner)->submit(make_call(answers, "echo", "\"first\""));
  (*runner)->submit(make_call(answers, "unknown", "{}"));
  (*runner)->submit(make_call(answers, "fail", "{}"));
  (*runner)->submit(make_call(answers, "echo", "[1,2,3]"));
  // A mutex must be unlocked by the thread that locked it, which is this one.
  gate.unlock();

  EXPECT_EQ(answers.wait_for(4), (std::vector<std::string>{"echo ok \"first\"", "unknown err \"Command unknown not found\"",
                                                           "fail err \"No slip bytes\"", "echo ok [1,2,3]"}));
  EXPECT_FALSE(overlapped) << "calls ran side by side or on the calling thread";
}

// A gate a handler waits at until the test opens it, and that tells the test when a call reached it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool open = false;

  // Waiting releases the mutex, so let_go can take it. Once open, the gate stays open and later
  // calls pass without stopping. Two different conditions share one variable, hence notify_all.
  void pass() {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void wait_arrived(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return arrived >= count; });
  }
  void let_go() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

// "poll" calls go to the status lane, sharing by their arguments; everything else is a job.
CommandPlan plan_by_name(const CommandCall& call) {
  // The second field is the share key: two polls for "a" may share a run, a poll for "bad" may not
  // join them.
  if (call.name == "poll") return {CommandLane::status, call.args_json};
  return {};
}

TEST(CommandRunner, AFullLaneRefusesAtOnceAndTheOtherLaneGoesOn) {
  Answers answers;
  Gate gate;
  auto runner = CommandRunner::start(
      [&](CommandCall& call) {
        if (call.args_json == "\"hold\"") gate.pass();
        call.resolve(call.args_json);
        return true;
      },
      plan_by_name);
  ASSERT_TRUE(runner.has_value()) << runner.error();
  (*runner)->submit(make_call(answers, "print", "\"hold\""));
  // Without this wait the held call could still count as waiting, and the lane would be full one
  // call early.
  gate.wait_arrived(1);  // taken up: the lane now holds no waiting call
  for (std::size_t i = 0; i < MAX_WAITING_COMMANDS; ++i) (*runner)->submit(make_call(answers, "print", "1"));
  (*runner)->submit(make_call(answers, "print", "2"));
  // The held job blocks every accepted one, so the first line in the log can only be the refusal.
  EXPECT_EQ(answers.wait_for(1), (std::vector<std::string>{"print err \"Busy: too many commands are waiting; try again\""}));
  // The status lane has room, and its own thread, while the jobs lane is held.
  (*runner)->submit(make_call(answers, "poll", "3"));
  EXPECT_EQ(answers.wait_for(2).back(), "poll ok 3");

  gate.let_go();
  // The 3 are the refusal, the poll and the held job; the calls that filled the lane make up the
  // rest.
  const auto all = answers.wait_for(3 + MAX_WAITING_COMMANDS);
  EXPECT_EQ(all[2], "print ok \"hold\"");
  EXPECT_EQ(std::count(all.begin(), all.end(), "print ok 1"), static_cast<std::ptrdiff_t>(MAX_WAITING_COMMANDS));
}

TEST(CommandRunner, CallsWithOneShareKeyMakeOneRun) {
  Answers answers;
  Gate gate;
  std::mutex runs_mutex;
  std::vector<std::string> runs;
  auto runner = CommandRunner::start(
      [&](CommandCall& call) {
        {
          std::lock_guard lock(runs_mutex);
          // One entry for each run of the handler, so fewer entries than answers prove sharing.
          runs.push_back(call.args_json);
        }
        if (call.args_json == "\"a\"") gate.pass();
        if (call.args_json == "\"bad\"") call.reject("\"no\"");
        else call.resolve("{\"for\":" + call.args_json + "}");
        return true;
      },
      plan_by_name);
  ASSERT_TRUE(runner.has_value()) << runner.error();
  (*runner)->submit(make_call(answers, "poll", "\"a\""));
  gate.wait_arrived(1);  // running: calls for "a" now join it
  (*runner)->submit(make_call(answers, "poll", "\"a\""));
  (*runner)->submit(make_call(answers, "poll", "\"bad\""));
  (*runner)->submit(make_call(answers, "poll", "\"bad\""));
  (*runner)->submit(make_call(answers, "poll", "\"a\""));
  gate.let_go();
  // The last "a" was submitted after both "bad" calls but is answered before them, because it
  // joined the run already under way. A rejection is shared in the same way as a result.
  EXPECT_EQ(answers.wait_for(5), (std::vector<std::string>{"poll ok {\"for\":\"a\"}", "poll ok {\"for\":\"a\"}",
                                                           "poll ok {\"for\":\"a\"}", "poll err \"no\"",
                                                           "poll err \"no\""}));
  // Once answered, the next call for "a" asks again.
  (*runner)->submit(make_call(answers, "poll", "\"a\""));
  answers.wait_for(6);
  std::lock_guard lock(runs_mutex);
  // Six answers came from three runs.
  EXPECT_EQ(runs, (std::vector<std::string>{"\"a\"", "\"bad\"", "\"a\""}));
}

}  // namespace
}  // namespace zelk
