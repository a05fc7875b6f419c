#include "platform/session_facts.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/environment.h"
#include "platform/posix/session_facts_parsing.h"

namespace platform {
namespace {

std::optional<std::string> read_small_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad())
    return std::nullopt;
  return content;
}

std::optional<std::string> os_version() {
  // /usr/lib/os-release is the vendor's copy that /etc/os-release normally links to.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = read_small_file(path))
      return posix::os_version_from_os_release(*text);
  }
  return std::nullopt;
}

std::string machine_arch() {
  struct utsname names {};
  if (::uname(&names) != 0)
    return {};
  return names.machine;
}

}  // namespace

SessionFacts read_session_facts() {
  SessionFacts facts;
  facts.platform = "linux";
  facts.os_version = os_version();
  facts.device_model =
      posix::device_model_from_parts(read_small_file("/sys/class/dmi/id/sys_vendor"),
                                     read_small_file("/sys/class/dmi/id/product_name"));
  facts.locale = posix::user_language_tag(environment_variable);
  facts.arch = machine_arch();
  facts.pid = static_cast<std::int64_t>(::getpid());
  return facts;
}

}  // namespace platform
