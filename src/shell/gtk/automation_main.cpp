// velmora-gui-automation: the setup window built for tests. It accepts a WebDriver session and,
// unlike the shipped program, takes the headless driver's test options (--interpreter,
// --opener, --update-delays, --local-app-data, --downloads), so a test can run the real window
// against fake programs and folders of its own.
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "platform/program_arguments.h"
#include "src/app/startup.h"
#include "src/core/app_exit.h"
#include "src/core/termination.h"
#include "src/shell/gtk/gtk_shell.h"
#include "src/shell/headless/options.h"

int main(int argc, char** argv) {
  velmora::end_on_termination_requests();
  const std::vector<std::string> arguments = platform::program_arguments(argc, argv);
  auto options = velmora::headless::parse_options(std::span(arguments).subspan(1));
  if (!options) {
    std::fprintf(stderr, "velmora-gui-automation: %s\n", options.error().c_str());
    return 2;
  }
  velmora::gtk::GtkShell shell;
  velmora::end_process(velmora::run_application(shell, *options));
}
