// The folders whose paths carry the running user's name, as the system reports them, so that a
// log text can be kept free of that name whatever the folders are called on this machine.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Whether paths here name the same file without regard to ASCII letter case and with either
// slash as the separator (Windows), or byte for byte (elsewhere).
#ifdef _WIN32
inline constexpr bool kPathsIgnoreCaseAndSlash = true;
#else
inline constexpr bool kPathsIgnoreCaseAndSlash = false;
#endif

// Read afresh on every call; UTF-8, absolute, in no particular order, possibly repeated.
// Windows: the profile known folder; the folder the Roaming and Local AppData known folders
// lie in, with "AppData\Roaming" or "AppData\Local" taken off where they end so (a redirected
// profile on a server keeps the user's name there); and for a profile under "X:\Users", the
// same folder under "X:\Documents and Settings", the old name every Windows keeps as a link.
// Elsewhere: HOME when absolute, the home folder in the user database, and the real path of
// each (where a link such as /home -> /var/home leads).
std::vector<std::string> user_home_folders();

}  // namespace platform
