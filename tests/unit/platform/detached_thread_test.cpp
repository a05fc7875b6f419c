// Threads nobody joins: each runs its body once, and the body (with all it holds) is let go of
// when it has run. Many short threads at once are where a detach that races with the thread's
// own end corrupted the threading library on Windows.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

TEST(DetachedThread, EachRunsItsBodyOnceAndThenLetsGoOfIt) {
  constexpr int kThreads = 500;
  // Shared, not on this frame: a thread still running after a failed wait must not outlive it.
  const auto ran = std::make_shared<std::atomic<int>>(0);
  for (int index = 0; index < kThreads; ++index) {
    const auto started = platform::start_detached_thread([ran] { ran->fetch_add(1); });
    ASSERT_TRUE(started) << started.error();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((ran->load() < kThreads || ran.use_count() > 1) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ran->load(), kThreads);
  EXPECT_EQ(ran.use_count(), 1) << "a body was not let go of after it ran";
}

}  // namespace
