// The Linux setup window: the program's start-up with the GTK window as its shell.
#include "src/app_exit.h"
#include "src/shell/gtk/gtk_shell.h"
#include "src/startup.h"
#include "src/termination.h"

int main() {
  velmora::end_on_termination_requests();
  velmora::gtk::GtkShell shell;
  velmora::end_process(velmora::run_application(shell));
}
