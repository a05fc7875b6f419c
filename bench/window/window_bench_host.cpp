// The app's window as the benchmark measures it: the GTK shell and the embedded page exactly
// as shipped, with a `status` body that answers the fixed benchmark document (as the bare
// window's stub bridge does) and prints the steady-clock time (ns) at which the page's first
// status call arrived, as "status <ns>".
#include <atomic>
#include <chrono>
#include <cstdio>

#include "bench/window/bench_status.h"
#include "src/app/startup.h"
#include "src/core/app_exit.h"
#include "src/core/command_surface.h"
#include "src/shell/gtk/gtk_shell.h"

int main() {
  velmora::CommandBodies bodies;
  bodies.status = [](velmora::AppHandle&) -> velmora::CommandResult {
    static std::atomic<bool> seen{false};
    if (!seen.exchange(true)) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      std::printf("status %lld\n", static_cast<long long>(std::chrono::nanoseconds(now).count()));
      std::fflush(stdout);
    }
    return velmora::Json::parse(velmora::bench::kStatusDocument);
  };
  velmora::gtk::GtkShell shell;
  const velmora::CommandDispatcher dispatcher(std::move(bodies));
  auto ended = shell.run(velmora::build_app_settings(), dispatcher, [](velmora::AppHandle&) {});
  velmora::end_process(ended ? *ended : 1);
}
