// The pure parts of reading the session facts on Linux, apart from the files and variables
// they read so that they can be tested on any input.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::posix {

// The OS name from os-release text: PRETTY_NAME, else NAME and VERSION joined with a space
// (a missing one left out). Values may be quoted in the shell's way.
std::string os_version_from_os_release(std::string_view text);

// Maker and model joined with a space, a missing or blank part left out; none if both are
// missing. Trailing white space (the sysfs files end in a newline) is dropped.
std::optional<std::string> device_model_from_parts(const std::optional<std::string>& vendor,
                                                   const std::optional<std::string>& product);

// A POSIX locale name ("en_US.UTF-8", "sr_RS@latin") as a BCP-47 tag ("en-US", "sr-RS"); none
// for "C", "POSIX", empty or anything that does not look like a language.
std::optional<std::string> language_tag_from_locale_name(std::string_view name);

// The user's interface language from the first of LANGUAGE (its first entry), LC_ALL,
// LC_MESSAGES and LANG that is set and not empty, the order in which gettext looks.
std::optional<std::string> user_language_tag(
    const std::function<std::optional<std::string>(std::string_view)>& variable);

}  // namespace platform::posix
