// How a request from outside to end the program (SIGTERM, SIGINT, SIGHUP) ends it: on the
// watching thread itself, whatever the main flow is doing at that moment (a command may hold
// it, waiting on a child), so the request never waits for the main flow. What the program ends
// with is the orderly end of `end_process`: every child killed with what it started. Windows
// sends no such request to watch: the system ends the process, and each child's job ends the
// child and what it started with it.
#pragma once

#include <chrono>
#include <functional>

namespace velmora {

// Says the program's last words and gives the status to end with (a shell that has already
// told its status gives that one).
using LastWords = std::function<int()>;

// How long the last words may take. They write to an output that another process reads, and
// that process may have stopped reading: the program then ends without them, with status 0.
inline constexpr std::chrono::seconds kLastWordsTime{2};

// Called first thing in `main`, before any other start-up work, so that no request can meet
// the signals' default action. Without `last_words` the status is 0. From this call on, what
// the program's children leave behind is the program's to end (`platform::adopt_orphans`).
void end_on_termination_requests(LastWords last_words = {});

}  // namespace velmora
