// Whether the web process can be sandboxed here. WebKit's sandbox runs the web process under
// bubblewrap; where bubblewrap is missing or the system forbids the namespaces it needs (some
// containers), a sandboxed web process would fail to start and the window would stay blank.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "src/shell/gtk/glib_ptr.h"

namespace velmora::gtk {

// Runs bubblewrap once with the namespaces the sandbox uses. The run starts when the probe is
// made and is waited for only when the answer is first asked for, so that it overlaps the
// toolkit's own start-up instead of adding to it.
class SandboxProbe {
 public:
  SandboxProbe();
  SandboxProbe(const SandboxProbe&) = delete;
  SandboxProbe& operator=(const SandboxProbe&) = delete;

  // True when that run succeeded. Waits for it the first time; later calls give the same.
  bool available();

  // Why the sandbox cannot be used (bubblewrap missing, or how its run failed, with the start
  // of what it wrote); empty while it can. Waits like `available`.
  std::string why_unavailable();

 private:
  GObjectPtr<GSubprocess> run_;
  std::optional<bool> answer_;
  std::string reason_;
};

}  // namespace velmora::gtk
