// Stands in for the graphical launcher: prints what it was handed and
// returns a status of its own, so a test can tell the executable passed
// the program name and the socket path through and exited with the status.

#include <cstdio>

#include "main/gui_module.hpp"

extern "C" int quillarn_launcher_gui_run(const char* program_name, const char* socket_path) {
  std::printf("fake gui: program_name=%s socket_path=%s\n", program_name, socket_path);
  std::fflush(stdout);
  return 7;
}
