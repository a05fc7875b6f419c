// The program's identity and compiled-in constants, in one place. The product takes no
// options and reads no configuration: everything it needs at run time is here.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

inline constexpr std::string_view kProductName = "Velmora";
inline constexpr std::string_view kProductKey = "velmora";
inline constexpr std::string_view kOwnVersion = "0.4.10";
// The build version, which names the source revision too, is in build_version.h.
inline constexpr std::string_view kApplicationId = "app.velmora.setup";

// The cloud this computer connects to. The page compares against the same value.
inline constexpr std::string_view kDefaultCloudUrl = "https://cloud.velmora.app";
inline constexpr std::string_view kReleaseChannel = "stable";

// The window, in logical pixels.
inline constexpr int kWindowWidth = 420;
inline constexpr int kWindowHeight = 520;
inline constexpr int kWindowMinWidth = 360;
inline constexpr int kWindowMinHeight = 420;

// Stack of the thread that builds the application settings.
inline constexpr std::size_t kSettingsThreadStack = 8u * 1024u * 1024u;

}  // namespace velmora
