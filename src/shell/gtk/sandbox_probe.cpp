#include "src/shell/gtk/sandbox_probe.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/posix/program_search.h"

namespace velmora::gtk {
namespace {

// Enough of bubblewrap's complaint to tell why; it writes one line.
constexpr std::size_t kReasonLimit = 300;

std::string error_text(const GError* error) {
  return error != nullptr ? error->message : "unknown error";
}

}  // namespace

SandboxProbe::SandboxProbe() {
  // Only from an absolute folder of PATH: GLib's own search takes an empty or relative entry
  // for the working folder, and this runs at every start, wherever the program was started.
  const auto bubblewrap = platform::posix::find_on_absolute_path("bwrap");
  if (!bubblewrap) {
    answer_ = false;
    reason_ = "bwrap was not found on the PATH";
    return;
  }
  const std::array<const gchar*, 8> argv{bubblewrap->c_str(), "--ro-bind",         "/",    "/",
                                         "--unshare-all",     "--die-with-parent", "true", nullptr};
  GError* error = nullptr;
  run_.reset(g_subprocess_newv(argv.data(),
                               static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                             G_SUBPROCESS_FLAGS_STDERR_PIPE),
                               &error));
  if (!run_) {
    answer_ = false;
    reason_ = "bwrap could not be started: " + error_text(error);
  }
  g_clear_error(&error);
}

bool SandboxProbe::available() {
  if (answer_)
    return *answer_;
  // Reads bubblewrap's error output to its end (it exits at once) and waits for it.
  GBytes* output = nullptr;
  GError* error = nullptr;
  const bool finished =
      g_subprocess_communicate(run_.get(), nullptr, nullptr, nullptr, &output, &error) != FALSE;
  GBytesPtr written(output);
  if (!finished) {
    reason_ = "bwrap's trial run failed: " + error_text(error);
    g_clear_error(&error);
    answer_ = false;
    return false;
  }
  answer_ = g_subprocess_get_successful(run_.get()) != FALSE;
  if (!*answer_) {
    reason_ = g_subprocess_get_if_exited(run_.get())
                  ? "bwrap's trial run exited with status " +
                        std::to_string(g_subprocess_get_exit_status(run_.get()))
                  : std::string("bwrap's trial run was ended by a signal");
    gsize size = 0;
    const auto* bytes =
        written ? static_cast<const char*>(g_bytes_get_data(written.get(), &size)) : nullptr;
    std::string_view said(bytes != nullptr ? bytes : "", size);
    said = said.substr(0, std::min(said.size(), kReasonLimit));
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' '))
      said.remove_suffix(1);
    if (!said.empty())
      reason_ += ": " + std::string(said);
  }
  return *answer_;
}

std::string SandboxProbe::why_unavailable() {
  return available() ? std::string() : reason_;
}

}  // namespace velmora::gtk
