// The one way the program ends once it has started: flush what was written, kill every child
// process still running, and end at once without tearing anything down (tasks may still be
// running on their threads; nothing waits for them).
#pragma once

namespace velmora {

[[noreturn]] void end_process(int status);

// Exit status after a fault.
inline constexpr int kFaultExitStatus = 101;

}  // namespace velmora
