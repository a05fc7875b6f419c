// Facts about this computer and process that open every log session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct SessionFacts {
  std::string platform;                     // "linux", "windows", ...
  std::optional<std::string> os_version;    // none when the OS does not say
  std::optional<std::string> device_model;  // maker and model; none when unreadable
  std::optional<std::string> locale;        // the user's interface language, e.g. "en-US"
  std::string arch;                         // "x86_64", "aarch64", ...
  std::int64_t pid = 0;
};

// Reads the facts; never fails, an unreadable fact is none.
//
// Linux: os_version is PRETTY_NAME of /etc/os-release (else /usr/lib/os-release), or NAME and
// VERSION joined with a space; device_model is /sys/class/dmi/id/sys_vendor and product_name
// joined with a space; locale is the first of LANGUAGE's entries, LC_ALL, LC_MESSAGES, LANG
// that is set, as a BCP-47 tag ("C"/"POSIX" give none); arch is uname's machine.
//
// Windows needs: platform "windows"; os_version from the text values ProductName,
// DisplayVersion, CurrentBuild of HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion joined
// with single spaces, missing or non-text values left out (possibly empty), none when the key
// cannot be opened for reading; device_model the same from HKLM\HARDWARE\DESCRIPTION\System\BIOS
// with SystemManufacturer and SystemProductName; locale the first language of
// GetUserPreferredUILanguages(MUI_LANGUAGE_NAME), none if there is none or the call fails;
// arch "x86_64"; pid GetCurrentProcessId.
SessionFacts read_session_facts();

}  // namespace platform
