// The one way the program ends once it has started: kill every child process still running,
// remove the files a write had not finished (an export cut short), flush what was written, and
// end at once without tearing anything down (tasks may still be running on their threads;
// nothing waits for them).
#pragma once

namespace velmora {

[[noreturn]] void end_process(int status);

// Exit status after a fault.
inline constexpr int kFaultExitStatus = 101;

}  // namespace velmora
