// The per-user installation of the client as this app reads it: one directory per installed
// version under `<LocalAppData>/velmora/versions`, and a command shim in `velmora/bin` whose
// text names the current version's directory. This app never writes the layout. Nothing here
// keeps state: every call reads the disk afresh, and every failure is silent (none or false);
// the caller decides what that means.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/known_folders.h"

namespace velmora {

// A parsed version text such as "0.4.10" or "0.5.0-nightly.3". Versions order by `numbers`
// (a list that is a prefix of another is older: 1.2 < 1.2.0), then by `nightly`, which is the
// largest value for a release, so every nightly is older than its release.
struct Version {
  std::vector<std::uint64_t> numbers;  // at least one
  std::uint64_t nightly = kRelease;

  static constexpr std::uint64_t kRelease = UINT64_MAX;

  friend auto operator<=>(const Version&, const Version&) = default;
};

// Dot-separated decimal components, each fitting 64 bits unsigned, optionally followed by
// "-nightly." and a decimal number that fits too. Leading zeros are accepted.
std::optional<Version> parse_version(std::string_view text);

struct Installation {
  std::filesystem::path directory;  // <LocalAppData>/velmora/versions/<version>
  std::string version;              // the directory's last component, a valid version text
};

// The installation the shim names, under `local_app_data`. Whether its directory exists is
// not tested here.
std::optional<Installation> current_installation(
    const std::optional<std::filesystem::path>& local_app_data = platform::local_app_data_dir());

// The versions folder and the shim under `local_app_data`.
std::filesystem::path versions_directory(const std::filesystem::path& local_app_data);
std::filesystem::path shim_path(const std::filesystem::path& local_app_data);

// The installed program file named `stem` in a version directory, with the platform's suffix.
std::filesystem::path program_in(const std::filesystem::path& directory, std::string_view stem);

// When the current installation is newer than this app, starts that version's setup app
// without waiting for it and logs that it did. True when it was started: this app then ends.
bool hand_off_to_newer_setup_app(
    const std::optional<std::filesystem::path>& local_app_data = platform::local_app_data_dir());

}  // namespace velmora
