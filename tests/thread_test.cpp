// Threads that no one joins: the agent starts one per connection, and connections come and go
// from several clients at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/thread.h"

namespace zelk {
namespace {

// Waits for a flag that another thread sets, with a limit far above any normal start-up time.
bool wait_for(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(DetachedThread, EveryThreadRunsWhileOthersStartAndEnd) {
  // Several starters at once, each starting a thread, waiting for it to run, and starting the
  // next while the last one is still ending: the pattern of a busy listener.
  std::atomic<int> lost = 0;
  std::vector<std::thread> starters;
  for (int s = 0; s < 4; ++s) {
    starters.emplace_back([&lost] {
      for (int i = 0; i < 500; ++i) {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        ASSERT_TRUE(start_detached_thread([ran] { *ran = true; }));
        if (!wait_for(*ran)) ++lost;
      }
    });
  }
  for (auto& starter : starters) starter.join();
  EXPECT_EQ(lost, 0) << "threads were started but never ran";
}

TEST(DetachedThread, WorkOwnsWhatItCapturedAndFreesItWhenDone) {
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  std::atomic<bool> ran = false;
  // A move-only capture: the thread takes it over.
  auto owned = std::make_unique<std::shared_ptr<int>>(std::move(held));
  ASSERT_TRUE(start_detached_thread([owned = std::move(owned), &ran] {
    EXPECT_EQ(**owned, 7);
    ran = true;
  }));
  ASSERT_TRUE(wait_for(ran));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(watch.expired()) << "the work was not freed after it ran";
}

}  // namespace
}  // namespace zelk
