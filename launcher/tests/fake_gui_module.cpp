// Stands in for the graphical launcher: prints what it was handed, logs in
// GTK's log domain through GLib as the real module's widgets do, and
// returns a status of its own, so a test can tell the executable passed the
// program name, the socket path and its logging through and exited with the
// status and everything written.

#include <cstdio>

#include <glib.h>

#include "log/glib_log.hpp"
#include "log/logging.hpp"
#include "main/gui_module.hpp"

extern "C" int quillarn_launcher_gui_run(const char* program_name, const char* socket_path,
                                         quillarn::launcher::LogRegistry* logging, int read_aloud) {
  quillarn::launcher::adopt_log_registry(logging);
  quillarn::launcher::route_glib_logs();

  // GTK logs both ways: through the structured interface and through g_log.
  g_log_structured("Gtk", G_LOG_LEVEL_DEBUG, "MESSAGE", "a debug record");
  g_log("Gtk", G_LOG_LEVEL_WARNING, "a warning record");
  // Last, and left in standard output's buffer, as GTK may leave text
  // there: the executable ends without exit()'s flushing and must write it
  // out itself.
  std::printf("fake gui: program_name=%s socket_path=%s read_aloud=%d\n", program_name, socket_path, read_aloud);
  return 7;
}
