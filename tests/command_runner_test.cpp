#include <gtest/gtest.h>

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

  void add(std::string line) {
    {
      std::lock_guard lock(mutex);
      log.push_back(std::move(line));
    }
    changed.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return log.size() >= count; });
    return log;
  }
};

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
    if (call.name == "unknown") return false;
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
  gate.unlock();

  EXPECT_EQ(answers.wait_for(4), (std::vector<std::string>{"echo ok \"first\"", "unknown err \"Command unknown not found\"",
                                                           "fail err \"No slip bytes\"", "echo ok [1,2,3]"}));
  EXPECT_FALSE(overlapped) << "calls ran side by side or on the calling thread";
}

}  // namespace
}  // namespace zelk
