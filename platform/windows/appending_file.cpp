#include "platform/appending_file.h"

#include <utility>

#include "platform/file_size.h"

namespace platform {

// Nothing is kept between appends here (see the header).
struct AppendingFile::Handle {};

AppendingFile::AppendingFile(std::filesystem::path path)
    : path_(std::move(path)), handle_(std::make_unique<Handle>()) {}
AppendingFile::AppendingFile(AppendingFile&&) noexcept = default;
AppendingFile& AppendingFile::operator=(AppendingFile&&) noexcept = default;
AppendingFile::~AppendingFile() = default;

std::optional<std::uintmax_t> AppendingFile::current_size() {
  return regular_file_size(path_);
}

std::expected<void, std::string> AppendingFile::append(std::string_view bytes,
                                                       OtherWriters others) {
  return append_to_file(path_, bytes, others);
}

}  // namespace platform
