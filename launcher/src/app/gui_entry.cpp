// The GUI module's entry point, opened by the executable in graphical mode.

#include <dlfcn.h>

#include <filesystem>

#include "app/i18n.hpp"
#include "app/launcher_app.hpp"
#include "log/glib_log.hpp"
#include "log/logging.hpp"
#include "main/gui_module.hpp"

int quillarn_launcher_gui_run(const char* program_name, const char* socket_path,
                              quillarn::launcher::LogRegistry* logging, int read_aloud) {
  // Before anything here logs: this module's copy of the logging code takes
  // the executable's sink and filter, and GLib's and GTK's records follow.
  quillarn::launcher::adopt_log_registry(logging);
  quillarn::launcher::route_glib_logs();
  // The catalogues are found from where this module is, as the executable
  // found the module: an install unpacked anywhere speaks every language.
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&quillarn_launcher_gui_run), &self) != 0 && self.dli_fname != nullptr) {
    const auto module_dir = std::filesystem::absolute(self.dli_fname).parent_path();
    const auto locale_dir = quillarn::launcher::locale_dir_for_module(module_dir);
    quillarn::launcher::logger(quillarn::launcher::kAppTarget)->debug("Binding message catalogues locale_dir={}",
                                                                      locale_dir.string());
    quillarn::launcher::bind_translations(locale_dir);
  }
  return quillarn::launcher::LauncherApp::run(socket_path, program_name, read_aloud != 0);
}
