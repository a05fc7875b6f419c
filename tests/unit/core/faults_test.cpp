// A fault that nothing catches ends the process with the fault status, wherever it happens.
#include "src/core/faults.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "src/core/app_exit.h"

namespace velmora {
namespace {

[[noreturn]] void throw_runtime_error(const char* what) {
  throw std::runtime_error(what);
}

TEST(FaultExit, AnUncaughtExceptionEndsTheProcessWithTheFaultStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_fault_exit();
        // Escaping a noexcept function is what an uncaught exception on the main flow
        // amounts to; the test framework would catch a plain throw here.
        []() noexcept { throw_runtime_error("settings exploded"); }();
      },
      ::testing::ExitedWithCode(kFaultExitStatus), "fault: settings exploded");
  EXPECT_EXIT(
      {
        install_fault_exit();
        std::thread([] { throw std::logic_error("worker fault"); }).join();
      },
      ::testing::ExitedWithCode(kFaultExitStatus), "fault: worker fault");
}

}  // namespace
}  // namespace velmora
