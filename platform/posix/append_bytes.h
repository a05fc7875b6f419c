// Writing bytes to a descriptor opened with O_APPEND, shared by the one-off append and the file
// kept open between appends. Internal to the POSIX implementations.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "platform/file_append.h"

namespace platform::posix {

// With other writers excluded, all of `bytes` or nothing: a write that fails part-way cuts the
// file back to `length_before` (its size before this call), unless someone appended since.
// With other writers at work, one write; a short one is cut back as above when nothing was
// appended after it, so that no fragment is left for the next line to run into.
std::expected<void, std::string> append_bytes(int fd, off_t length_before, std::string_view bytes,
                                              OtherWriters others);

}  // namespace platform::posix
