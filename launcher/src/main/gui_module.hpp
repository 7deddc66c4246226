#pragma once

// The graphical launcher lives in a module of its own, which the executable
// opens only when it runs the window: a one-shot command, started on every
// key press, never loads GTK or SDL.

#include <filesystem>

#include "log/logging.hpp"
#include "quillarn/util/result.hpp"

// The module's one exported function. Runs the GTK application to its end
// and returns its exit status. Only the program name is handed on to GTK,
// so that GApplication doesn't see (and refuse) the launcher's own options;
// `read_aloud` is non-zero when the window is to read aloud.
//
// The module links a copy of the logging code of its own. `logging` is the
// executable's logging state, with the sink and the filter installed at
// start-up: before anything in the module logs, the entry calls
// adopt_log_registry(logging) and then route_glib_logs(), so that every
// record of the process, GLib's and GTK's included, meets the one filter and
// the one sink.
//
// Declared visible here because the module hides every other symbol: a
// definition that includes this header is exported as it stands.
extern "C" __attribute__((visibility("default"))) int quillarn_launcher_gui_run(
    const char* program_name, const char* socket_path, quillarn::launcher::LogRegistry* logging, int read_aloud);

namespace quillarn::launcher {

// The name of the module file.
inline constexpr const char* kGuiModuleName = "quillarn-launcher-gui.so";

// Loads the module, found beside the executable or else in the directory it
// is installed to, and runs the window. An error when the module can't be
// loaded; the application's exit status otherwise.
util::Result<int> run_gui_module(const char* program_name, const std::filesystem::path& socket_path,
                                 bool read_aloud);

}  // namespace quillarn::launcher
