// Whether the web process can be sandboxed here. WebKit's sandbox runs the web process under
// bubblewrap; where bubblewrap is missing or the system forbids the namespaces it needs (some
// containers), a sandboxed web process would fail to start and the window would stay blank.
#pragma once

namespace velmora::gtk {

// Runs bubblewrap once with the namespaces the sandbox uses; true when that works.
bool web_process_sandbox_available();

}  // namespace velmora::gtk
