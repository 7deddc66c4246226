#include "main/gui_module.hpp"

#include <dlfcn.h>

#include <system_error>

#include "log/logging.hpp"

// Where an install puts the module, relative to the executable's directory
// (bin/../lib/quillarn-launcher), so that an install under any prefix, or
// one unpacked somewhere else, finds its own module.
#ifndef QUILLARN_GUI_MODULE_RELATIVE_DIR
#define QUILLARN_GUI_MODULE_RELATIVE_DIR "../lib/quillarn-launcher"
#endif
// The same directory as configured at build time, for a process that can't
// read its own executable's path (no /proc).
#ifndef QUILLARN_GUI_MODULE_DIR
#define QUILLARN_GUI_MODULE_DIR "/usr/local/lib/quillarn-launcher"
#endif

namespace quillarn::launcher {
namespace {

using RunFunction = decltype(&quillarn_launcher_gui_run);

// Beside the executable in a build tree; in the install's module directory
// otherwise.
std::filesystem::path module_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::path(QUILLARN_GUI_MODULE_DIR) / kGuiModuleName;
  auto beside = exe.parent_path() / kGuiModuleName;
  if (std::filesystem::exists(beside, ec)) return beside;
  return (exe.parent_path() / QUILLARN_GUI_MODULE_RELATIVE_DIR / kGuiModuleName).lexically_normal();
}

std::string dl_error_text() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

util::Result<int> run_gui_module(const char* program_name, const std::filesystem::path& socket_path,
                                 bool read_aloud) {
  auto path = module_path();
  logger(kMainTarget)->debug("Opening GUI module path={}", path.string());
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return util::Unexpected{util::Error(dl_error_text())};
  auto run = reinterpret_cast<RunFunction>(dlsym(module, "quillarn_launcher_gui_run"));
  if (run == nullptr) return util::Unexpected{util::Error(dl_error_text())};
  // The module stays loaded: GTK and GLib keep threads and handlers that
  // outlive the application's run.
  return run(program_name, socket_path.c_str(), log_registry(), read_aloud ? 1 : 0);
}

}  // namespace quillarn::launcher
