// Preloaded (LD_PRELOAD) into a program under test, this holds the program's thread at the
// moment a written file is about to be put in place: a `rename` whose target lies in the
// folder named by VELMORA_TEST_HOLD_RENAMES_INTO first creates the file named by
// VELMORA_TEST_RENAME_HELD_FILE, then never returns. The test thus sees the program in the
// middle of the write, its new file complete but not yet renamed, for as long as it likes.
// Every other rename goes to the C library's own.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The C library declares it as not throwing; the definition must say the same.
extern "C" int rename(const char* from, const char* to) noexcept {
  const char* folder = std::getenv("VELMORA_TEST_HOLD_RENAMES_INTO");
  const char* held_file = std::getenv("VELMORA_TEST_RENAME_HELD_FILE");
  if (folder != nullptr && held_file != nullptr && *folder != '\0' &&
      std::strncmp(to, folder, std::strlen(folder)) == 0) {
    const int marker = ::open(held_file, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (marker >= 0)
      ::close(marker);
    while (true)
      ::pause();
  }
  using Rename = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}
