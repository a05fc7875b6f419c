// The Windows setup window: the program's start-up with the WebView2 window as its shell.
#include "src/app_exit.h"
#include "src/shell/webview2/webview2_shell.h"
#include "src/startup.h"
#include "src/termination.h"

int main() {
  velmora::end_on_termination_requests();
  velmora::webview2::WebView2Shell shell;
  velmora::end_process(velmora::run_application(shell));
}
