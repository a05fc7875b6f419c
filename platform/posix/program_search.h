// Finding a program by name the way this program allows: only in the absolute folders of PATH.
// Empty and relative entries name the working folder, which is not a fixed place, so anyone
// who can write there could plant a program of that name. POSIX only: the POSIX layer and the
// Linux window (its sandbox probe) use it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::posix {

// `name` in the first absolute folder of PATH that has it as an executable regular file;
// without one, the OS error text of a missing program, as starting it would give.
std::expected<std::filesystem::path, std::string> find_on_absolute_path(std::string_view name);

}  // namespace platform::posix
