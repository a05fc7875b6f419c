#include "platform/stack_trace.h"

#include <windows.h>
// After windows.h, which it relies on.
#include <dbghelp.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/module_location.h"
#include "platform/stack_frames.h"
#include "platform/windows/wide_text.h"

namespace platform {
namespace {

// Plain storage, no destructors: written inside every throw.
thread_local detail::StackFrames last_throw_frames;
thread_local void* last_thrown_object;

// The calling thread's return addresses, leaving out this function's own frame and the
// `skipped` frames above it (never inlined, so that the count holds).
[[gnu::noinline]] detail::StackFrames frames_here(DWORD skipped) {
  detail::StackFrames frames;
  frames.count = CaptureStackBackTrace(skipped + 1, static_cast<DWORD>(detail::kMaxFrames),
                                       frames.addresses, nullptr);
  return frames;
}

void* exception_object(const std::exception_ptr& exception) {
  // libstdc++'s exception_ptr is exactly the thrown object's address.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  void* object = nullptr;
  std::memcpy(&object, &exception, sizeof object);
  return object;
}

// GCC writes Itanium-style names, which DbgHelp leaves as they are.
std::string readable_name(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || readable == nullptr)
    return name;
  std::string text(readable);
  std::free(readable);
  return text;
}

// DbgHelp is not safe to call from two threads at once.
std::mutex& symbol_lock() {
  static std::mutex lock;
  return lock;
}

// The program's own folder, where its symbols lie. DbgHelp's default search path would add the
// working folder and _NT_SYMBOL_PATH (a symbol server, a share), whose files it then parses.
std::wstring own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return {};
    if (length < path.size()) {
      path.resize(length);
      const auto separator = path.find_last_of(L"\\/");
      return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
    }
    path.resize(path.size() * 2);
  }
}

bool symbols_ready(HANDLE process) {
  static const bool ready = [process] {
    SymSetOptions(SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    const std::wstring search_path = own_folder();
    // Never null: that asks for the default path.
    return SymInitializeW(process, search_path.c_str(), TRUE) != FALSE;
  }();
  return ready;
}

}  // namespace

namespace detail {

std::string describe_frames(const StackFrames& frames) {
  const std::lock_guard lock(symbol_lock());
  HANDLE process = GetCurrentProcess();
  const bool named = symbols_ready(process);
  std::string text;
  for (std::size_t index = 0; index < frames.count; ++index) {
    // Frames hold return addresses: the byte before is still inside the call, which matters
    // after a call that never returns.
    const auto address = reinterpret_cast<DWORD64>(frames.addresses[index]) - 1;
    std::string symbol;
    std::string source_line;
    if (named) {
      alignas(SYMBOL_INFOW) char buffer[sizeof(SYMBOL_INFOW) + MAX_SYM_NAME * sizeof(WCHAR)] = {};
      auto* info = reinterpret_cast<SYMBOL_INFOW*>(buffer);
      info->SizeOfStruct = sizeof(SYMBOL_INFOW);
      info->MaxNameLen = MAX_SYM_NAME;
      DWORD64 displacement = 0;
      if (SymFromAddrW(process, address, &displacement, info))
        symbol = readable_name(windows::wide_to_utf8(info->Name).c_str());
      IMAGEHLP_LINEW64 line{};
      line.SizeOfStruct = sizeof line;
      DWORD column = 0;
      if (SymGetLineFromAddrW64(process, address, &column, &line) && line.FileName != nullptr)
        source_line = windows::wide_to_utf8(line.FileName) + ":" + std::to_string(line.LineNumber);
    }
    const auto location = module_location(reinterpret_cast<const void*>(address));
    text += frame_text(index, symbol, source_line,
                       location ? module_location_text(*location) : std::string());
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

// The link wraps every reference to __cxa_throw (the C++ library's own included, as it is
// linked statically) so that each throw passes through here first.
extern "C" [[noreturn]] void __real___cxa_throw(void* object, void* type, void (*destroy)(void*));
extern "C" [[noreturn]] void __wrap___cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  // The stack from the throwing function on: this function's frame is left out.
  platform::last_throw_frames = platform::frames_here(1);
  platform::last_thrown_object = object;
  __real___cxa_throw(object, type, destroy);
}
