#include "platform/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "platform/module_location.h"
#include "platform/stack_frames.h"

namespace platform {
namespace {

// Plain storage, no destructors: written inside every throw.
thread_local detail::StackFrames last_throw_frames;
thread_local void* last_thrown_object;

std::string demangled(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || readable == nullptr)
    return name;
  std::string text(readable);
  std::free(readable);
  return text;
}

// The calling thread's return addresses, leaving out this function's own frame and the
// `skipped` frames above it (never inlined, so that the count holds).
[[gnu::noinline]] detail::StackFrames frames_here(std::size_t skipped) {
  void* raw[detail::kMaxFrames + 4];
  const int count = ::backtrace(raw, static_cast<int>(detail::kMaxFrames + 4));
  const std::size_t total = count > 0 ? static_cast<std::size_t>(count) : 0;
  const std::size_t first = std::min(total, skipped + 1);
  detail::StackFrames frames;
  frames.count = std::min(total - first, detail::kMaxFrames);
  std::copy_n(raw + first, frames.count, frames.addresses);
  return frames;
}

void* exception_object(const std::exception_ptr& exception) {
  // libstdc++'s exception_ptr is exactly the thrown object's address.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  void* object = nullptr;
  std::memcpy(&object, &exception, sizeof object);
  return object;
}

}  // namespace

namespace detail {

std::string describe_frames(const StackFrames& frames) {
  std::string text;
  for (std::size_t index = 0; index < frames.count; ++index) {
    void* address = frames.addresses[index];
    // Frames hold return addresses: the byte before is still inside the call, which matters
    // after a call that never returns, as the next function may start right after it.
    void* inside_call = static_cast<char*>(address) - 1;
    Dl_info info{};
    std::string symbol;
    if (::dladdr(inside_call, &info) != 0 && info.dli_sname != nullptr)
      symbol = demangled(info.dli_sname);
    const auto location = module_location(inside_call);
    const std::string where = location ? module_location_text(*location) : std::string();
    text += frame_text(index, symbol, {}, where);
  }
  return text;
}

}  // namespace detail

std::string capture_stack_trace() {
  return detail::describe_frames(frames_here(0));
}

std::optional<std::string> stack_where_thrown(const std::exception_ptr& exception) {
  if (!exception || exception_object(exception) != last_thrown_object)
    return std::nullopt;
  return detail::describe_frames(last_throw_frames);
}

}  // namespace platform

// Every throw in the program passes through here (the executables export their symbols, so
// throws inside the shared C++ library come here too). The stack is kept as return addresses,
// then the C++ library's own __cxa_throw does the throwing.
// The compilers declare it differently: g++ itself, with the thrown type as `void*`; clang
// through <cxxabi.h>, with `std::type_info*`. Both declarations mark it as not returning.
#ifdef __clang__
using ThrownType = std::type_info;
#else
using ThrownType = void;
#endif

extern "C" void __cxa_throw(void* object, ThrownType* type, void (*destroy)(void*)) {
  // The stack from the throwing function on: this function's frame is left out.
  platform::last_throw_frames = platform::frames_here(1);
  platform::last_thrown_object = object;
  using Throw = void (*)(void*, ThrownType*, void (*)(void*));
  static const auto library_throw = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  library_throw(object, type, destroy);
  std::abort();  // not reached: the library's __cxa_throw does not return
}
