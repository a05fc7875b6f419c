// A task whose thread cannot be created is refused with the OS error; the caller goes on.
#include "src/core/task_runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/support/child_role.h"

// POSIX only: Windows has no address-space limit to set on oneself.
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace velmora {
namespace {

#ifndef _WIN32
// Role "no-room-for-a-thread": limits its own address space to a little more than it uses,
// which leaves no room for a thread's stack, then asks for a task and prints what came back.
std::optional<int> play(std::string_view role) {
  if (role != "no-room-for-a-thread")
    return std::nullopt;
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  if (!(statm >> pages))
    return 90;
  const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  const rlimit limit{used + (1 << 20), used + (1 << 20)};
  if (::setrlimit(RLIMIT_AS, &limit) != 0)
    return 91;
  const auto started = run_detached_task([] {});
  test_support::write_raw(test_support::Stream::kOutput,
                          started ? std::string("started") : "refused: " + started.error());
  return 0;
}

const bool kChildRoleChecked = [] {
  test_support::play_child_role_if_asked(play);
  return true;
}();

TEST(TaskRunner, ATaskWithoutRoomForItsThreadIsRefusedWithTheSystemError) {
  test_support::ChildRole role("no-room-for-a-thread");
  const auto output = platform::run_to_end(role.command());
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 0) << output->stderr_bytes;
  EXPECT_EQ(output->stdout_bytes, "refused: Resource temporarily unavailable (os error 11)");
}
#endif

}  // namespace
}  // namespace velmora
