// The Linux setup window: the program's start-up with the GTK window as its shell.
#include "src/app/startup.h"
#include "src/core/app_exit.h"
#include "src/core/termination.h"
#include "src/shell/gtk/gtk_shell.h"

int main() {
  velmora::end_on_termination_requests();
  velmora::gtk::GtkShell shell;
  velmora::end_process(velmora::run_application(shell));
}
