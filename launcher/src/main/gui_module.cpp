#include "main/gui_module.hpp"

#include <dlfcn.h>

#include <system_error>

#include "log/logging.hpp"

#ifndef QUILLARN_GUI_MODULE_DIR
#define QUILLARN_GUI_MODULE_DIR "/usr/local/lib/quillarn-launcher"
#endif

namespace quillarn::launcher {
namespace {

using RunFunction = decltype(&quillarn_launcher_gui_run);

std::filesystem::path module_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = exe.parent_path() / kGuiModuleName;
    if (std::filesystem::exists(beside, ec)) return beside;
  }
  return std::filesystem::path(QUILLARN_GUI_MODULE_DIR) / kGuiModuleName;
}

std::string dl_error_text() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

util::Result<int> run_gui_module(const char* program_name, const std::filesystem::path& socket_path) {
  auto path = module_path();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return util::Unexpected{util::Error(dl_error_text())};
  auto run = reinterpret_cast<RunFunction>(dlsym(module, "quillarn_launcher_gui_run"));
  if (run == nullptr) return util::Unexpected{util::Error(dl_error_text())};
  // The module stays loaded: GTK and GLib keep threads and handlers that
  // outlive the application's run.
  return run(program_name, socket_path.c_str(), log_registry());
}

}  // namespace quillarn::launcher
