// The GUI module's entry point, opened by the executable in graphical mode.

#include "app/launcher_app.hpp"
#include "log/glib_log.hpp"
#include "log/logging.hpp"
#include "main/gui_module.hpp"

int quillarn_launcher_gui_run(const char* program_name, const char* socket_path,
                              quillarn::launcher::LogRegistry* logging) {
  // Before anything here logs: this module's copy of the logging code takes
  // the executable's sink and filter, and GLib's and GTK's records follow.
  quillarn::launcher::adopt_log_registry(logging);
  quillarn::launcher::route_glib_logs();
  return quillarn::launcher::LauncherApp::run(socket_path, program_name);
}
