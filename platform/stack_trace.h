// Stack traces for fault records. The text has one numbered line per frame,
// "<spaces><n>: <symbol>" ("<unknown>" when the name is not known), each followed by location
// lines "<spaces>at <where>": the source file and line where the platform knows them, and
// the module position "<module file>+0x<offset> (<build identity>)" (see module_location.h).
// A frame's address is that of its call instruction's last byte, not the return address, so
// that the function and line it resolves to are those of the call even after a call that never
// returns; a symbolizer takes the offset as it is.
//
// Throws are recorded: every C++ throw on a thread keeps that thread's stack at the throw
// (return addresses only; names are looked up only when a trace is asked for), so a fault
// reported after the stack has unwound can still show where the exception came from.
// Linux interposes __cxa_throw; the Windows build wraps it at link time.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace platform {

// The calling thread's stack, its innermost frame first (this function's own caller frames
// included; callers trim what they do not want).
std::string capture_stack_trace();

// The stack recorded where `exception` was thrown, its first frame the throwing function, if it
// was the last exception thrown on the calling thread; none otherwise (thrown elsewhere, or
// rethrown from another thread).
std::optional<std::string> stack_where_thrown(const std::exception_ptr& exception);

}  // namespace platform
