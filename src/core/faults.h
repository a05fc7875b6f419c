// Faults are the C++ stand-in for a panic: an exception that escapes a task or the main flow.
// They are reported once, on the thread where they happened, and never cross into callers.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace velmora {

// The exception's own text where it has one.
std::string describe_exception(std::exception_ptr fault);

// Reports a fault on the calling thread through the panic hook: the log's fatal record and
// crash report where the log is running, then standard error. An exception's report carries
// the stack where it was thrown.
void report_fault(std::string_view message);
void report_fault(std::exception_ptr fault);

// Makes an exception that nothing caught, on any thread, a reported fault that ends the
// process with the fault exit status instead of an abort.
void install_fault_exit();

// The text a command's caller gets when its body faulted, so the page never waits forever.
inline constexpr std::string_view kCommandFaulted = "The command stopped unexpectedly.";

}  // namespace velmora
