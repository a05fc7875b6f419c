// The folder the program works in and starts its children in. A setup program is typically run
// from Downloads or a share, and nothing lying in the folder it was started from may be found
// by a relative name: not by the program, not by DbgHelp, not by a child it starts. On Windows
// that folder is System32 (always there, not writable by the user); elsewhere the inherited
// folder stays.
#pragma once

#include <filesystem>

namespace platform {

// The folder children are started in; empty where they keep the parent's.
std::filesystem::path safe_working_folder();

// Makes safe_working_folder() the process's working folder. True when it holds (always, where
// there is none). Called early in each program's entry, once its arguments are made absolute.
bool use_safe_working_folder();

}  // namespace platform
