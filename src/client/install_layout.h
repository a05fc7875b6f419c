// The per-user installation of the client as this app reads it: one directory per installed
// version under `<LocalAppData>/velmora/versions`, and a command shim in `velmora/bin` whose
// text names the current version's directory. This app never writes the layout. Nothing here
// keeps state: every call reads the disk afresh, and every failure is silent (none or false);
// the caller decides what that means.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/known_folders.h"

namespace velmora {

// A parsed version text such as "0.4.10" or "0.5.0-nightly.3". Versions order by `numbers`
// (a list that is a prefix of another is older: 1.2 < 1.2.0), then a nightly is older than the
// release with the same numbers, and nightlies order by their number. A release has no nightly
// number at all, so no nightly number, however large, can pass for a release.
struct Version {
  std::vector<std::uint64_t> numbers;    // at least one
  std::optional<std::uint64_t> nightly;  // none for a release

  friend bool operator==(const Version&, const Version&) = default;
  friend std::strong_ordering operator<=>(const Version& left, const Version& right);
};

// Dot-separated decimal components, each fitting 64 bits unsigned, optionally followed by
// "-nightly." and a decimal number that fits too. Leading zeros are accepted.
std::optional<Version> parse_version(std::string_view text);

struct Installation {
  std::filesystem::path directory;  // <LocalAppData>/velmora/versions/<version>
  std::string version;              // the directory's last component, a valid version text
};

// The version text a shim's bytes name: what follows the first "versions" folder in a path
// that holds a valid version up to the next separator; none unless the shim is valid UTF-8.
std::optional<std::string> version_named_by_shim(std::string_view shim);

// A shim is a line or two naming a path; no real one comes near this.
inline constexpr std::size_t kMaxShimBytes = std::size_t{64} << 10;

// The installation the shim names, under `local_app_data`. Whether its directory exists is
// not tested here. The shim is read as the log files are (no link followed, no wait on a FIFO,
// regular files only) and up to kMaxShimBytes: anything else is no installation, with a warn
// record.
std::optional<Installation> current_installation(
    const std::optional<std::filesystem::path>& local_app_data = platform::local_app_data_dir());

// The versions folder and the shim under `local_app_data`.
std::filesystem::path versions_directory(const std::filesystem::path& local_app_data);
std::filesystem::path shim_path(const std::filesystem::path& local_app_data);

// The installed program file named `stem` in a version directory, with the platform's suffix.
std::filesystem::path program_in(const std::filesystem::path& directory, std::string_view stem);

// The variable a hand-off sets for the setup app it starts. The product takes no options, so
// the environment is how the started app learns that it must not hand off again at its own
// start: a version folder holding an older build under a newer name would otherwise make each
// copy start the next without end.
inline constexpr std::string_view kHandOffMarker = "VELMORA_SETUP_HANDED_OFF";

// Whether this process was started by a hand-off. Removes the marker from the environment, so
// that nothing this app starts later inherits it. Call at start-up, before any other thread.
bool take_hand_off_marker();

// When the current installation is newer than this app, starts that version's setup app
// without waiting for it, marked as handed off, and logs that it did. True when it was
// started: this app then ends.
bool hand_off_to_newer_setup_app(
    const std::optional<std::filesystem::path>& local_app_data = platform::local_app_data_dir());

}  // namespace velmora
