// A thread's stack size on Windows is a reservation: the thread must really have that much.
#ifdef _WIN32

#include "platform/thread.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(WindowsThread, BodyRunsOnAStackOfTheRequestedSize) {
  constexpr std::size_t kEightMebibytes = 8 * 1024 * 1024;
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  DWORD thread_id = 0;
  auto ran = platform::run_on_thread_with_stack(kEightMebibytes, [&] {
    GetCurrentThreadStackLimits(&low, &high);
    thread_id = GetCurrentThreadId();
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_NE(thread_id, GetCurrentThreadId());
  EXPECT_GE(high - low, kEightMebibytes);
}

}  // namespace

#endif  // _WIN32
