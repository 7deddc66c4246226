#pragma once

// The graphical launcher: a GTK application whose every activation builds
// one full-screen window that follows the service.

#include <filesystem>

#include <gtk/gtk.h>

namespace quillarn::launcher {

// The application's operations; it holds no state of its own.
class LauncherApp {
public:
  // The application id: a second start in the same session hands its
  // activation to the instance that already runs and exits.
  static constexpr const char* kApplicationId = "org.quillarn.launcher";

  // Runs the application until its last window closes and returns its exit
  // status. Only `program_name` reaches GApplication, so that it never sees
  // the launcher's own options. With `read_aloud` every window reads aloud.
  static int run(const std::filesystem::path& socket_path, const char* program_name, bool read_aloud = false);

  // Builds one launcher window for `app`: the pages, the state cell, the
  // run time for the window's requests, the actions, the connection thread
  // and the render task; then presents it, reading aloud with `read_aloud`.
  // A broken environment (no display, no threads) stops the process with a
  // message on standard error.
  static void build_ui(GtkApplication* app, const std::filesystem::path& socket_path, bool read_aloud = false);
};

}  // namespace quillarn::launcher
