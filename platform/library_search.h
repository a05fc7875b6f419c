// Where the program's later loads of libraries by name may look. Called first thing in each
// program's entry. On Windows the search is limited to System32: a setup program is typically
// run from Downloads, and a DLL there with a system DLL's name must never be loaded. Elsewhere
// nothing changes.
#pragma once

namespace platform {

// True when the limit holds (always, where there is none to set).
bool limit_library_search();

}  // namespace platform
