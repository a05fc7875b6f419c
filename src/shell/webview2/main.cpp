// The Windows setup window: the program's start-up with the WebView2 window as its shell.
#include "platform/library_search.h"
#include "platform/working_folder.h"
#include "src/app/startup.h"
#include "src/core/app_exit.h"
#include "src/core/termination.h"
#include "src/shell/webview2/webview2_shell.h"

int main() {
  // Before anything can load a library by name (a result the program can do without).
  (void)platform::limit_library_search();
  // It takes no paths from its command line, so nothing relative needs the starting folder.
  (void)platform::use_safe_working_folder();
  velmora::end_on_termination_requests();
  velmora::webview2::WebView2Shell shell;
  velmora::end_process(velmora::run_application(shell));
}
