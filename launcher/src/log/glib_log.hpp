#pragma once

// GLib's and GTK's own log records, routed into the launcher's logging.

namespace quillarn::launcher {

// Sends every GLib log record of the process to the launcher's sink and
// filter, under its log domain as the target ("Gtk", "GLib-GObject", ...).
// GLib takes one writer per process: call this once, and in the GUI module
// only after adopt_log_registry, so that the records meet the executable's
// sink and filter.
void route_glib_logs();

}  // namespace quillarn::launcher
