#include "platform/random.h"

#include <windows.h>
// After windows.h, which both rely on.
#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>

#include "platform/os_error.h"

namespace platform {

std::expected<void, std::string> fill_random(std::span<std::byte> bytes) {
  while (!bytes.empty()) {
    // One call takes at most a ULONG's worth of bytes.
    const std::size_t piece = std::min<std::size_t>(bytes.size(), 0xFFFFFFFFu);
    const NTSTATUS status =
        BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(piece),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      return std::unexpected(os_error_text(static_cast<int>(RtlNtStatusToDosError(status))));
    }
    bytes = bytes.subspan(piece);
  }
  return {};
}

}  // namespace platform
