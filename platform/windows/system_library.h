// DLLs that Windows does not always take from its own folder, loaded from the system folder
// only. A setup program is typically run from Downloads, where an earlier download can carry
// a DLL's name: a DLL the program imports, or loads by name with the default search, would be
// taken from the program's own folder first. The programs therefore import only DLLs that
// Windows always loads from its own folder (its known DLLs, and ntdll); every other system DLL
// is loaded here, with the search limited to System32.
#pragma once

#include <windows.h>

namespace platform::windows {

// `name` (a file name such as L"winhttp.dll") loaded from System32 and kept loaded for the
// life of the process; null when it cannot be, with the reason in GetLastError.
HMODULE system_library(const wchar_t* name);

// The export `function` of the system library `library`; null when either is missing.
FARPROC system_function(const wchar_t* library, const char* function);

}  // namespace platform::windows
