// The Linux setup window: the program's start-up with the GTK window as its shell.
#include "src/app/startup.h"
#include "src/core/app_exit.h"
#include "src/core/termination.h"
#include "src/shell/gtk/gtk_shell.h"
#include "src/shell/gtk/remote_inspector.h"

int main() {
  velmora::end_on_termination_requests();
  // Before start-up starts the threads that read the environment.
  velmora::gtk::refuse_remote_inspector();
  velmora::gtk::GtkShell shell;
  velmora::end_process(velmora::run_application(shell));
}
