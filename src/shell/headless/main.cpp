// velmora-headless: the app's start-up and command surface over standard input and output.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/library_search.h"
#include "platform/program_arguments.h"
#include "platform/working_folder.h"
#include "src/core/app_exit.h"
#include "src/core/termination.h"
#include "src/shell/headless/headless_shell.h"
#include "src/shell/headless/options.h"

int main(int argc, char** argv) {
  // Before anything can load a library by name (a result the program can do without).
  (void)platform::limit_library_search();
  // The shell only takes the streams here; its exit line is the driver's last words, so that
  // a termination request at any moment from now on ends with it.
  velmora::headless::HeadlessShell shell(std::cin, std::cout);
  velmora::end_on_termination_requests([&shell] { return shell.write_exit_line(0); });
  const std::vector<std::string> arguments = platform::program_arguments(argc, argv);
  auto options = velmora::headless::parse_options(std::span(arguments).subspan(1));
  if (!options) {
    std::fprintf(stderr, "velmora-headless: %s\n", options.error().c_str());
    return 2;
  }
#ifdef _WIN32
  // Paths given relative to the starting folder keep their meaning after it is left (a
  // program path included: Windows looks a relative one up in the working folder).
  for (auto* path :
       {&options->interpreter, &options->opener, &options->local_app_data, &options->downloads}) {
    if (*path && !path->value().empty())
      *path = std::filesystem::absolute(path->value());
  }
  (void)platform::use_safe_working_folder();
  // The protocol is one JSON object per line ended by LF alone; text mode would write CRLF
  // and hand CR to the request reader.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::ios::sync_with_stdio(false);
  // Replies leave only through the shell's output lock; no other stream may flush them.
  std::cerr.tie(nullptr);
  velmora::end_process(velmora::run_application(shell, *options));
}
