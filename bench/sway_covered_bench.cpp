// The launcher in headless sway, as the Wayland tests run it (the shipped
// snippet starts it; the stand-in service with the example policy): the CPU
// time of the launcher and of sway with the grid shown, with the session
// page shown, and with that page covered by a full-screen window of another
// program, which sway gives the focus.
//
//   sway_covered_bench [SECONDS]        (default 20 per phase)
//
// Run it as root or as a user who may run sway; as root the session runs as
// the user "quillarn-test" (see launcher/tests/wayland/wayland_session.hpp).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/style.hpp"
#include "proc_cpu.hpp"
#include "quillarn/testsupport/temp_dir.hpp"
#include "wayland_session.hpp"

namespace {

using namespace std::chrono_literals;
using quillarn::wayland_test::Compositor;
using quillarn::wayland_test::WaylandSession;

using quillarn::bench::process_cpu_seconds;
using quillarn::testsupport::wait_until;


}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::stoi(argv[1]) : 20;
  WaylandSession session(Compositor::Sway);
  if (!session.ready()) {
    std::fprintf(stderr, "sway_covered_bench: no sway session: %s\n", session.why_not().c_str());
    return 1;
  }
  if (!wait_until([&] { return !session.processes("quillarn-launch").empty(); }, 30s)) {
    std::fprintf(stderr, "sway_covered_bench: the launcher never started\n%s", session.compositor_log().c_str());
    return 1;
  }
  const pid_t launcher = session.processes("quillarn-launch").front();
  const pid_t sway = session.processes("sway").front();

  auto phase = [&](const char* name) {
    const double launcher_before = process_cpu_seconds(launcher);
    const double sway_before = process_cpu_seconds(sway);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double launcher_pct = 100.0 * (process_cpu_seconds(launcher) - launcher_before) / seconds;
    const double sway_pct = 100.0 * (process_cpu_seconds(sway) - sway_before) / seconds;
    std::printf("%-22s launcher %6.3f %% of a core  sway %6.3f %%\n", name, launcher_pct, sway_pct);
    std::fflush(stdout);
    return sway_pct;
  };

  // Past the grid's first paint and the tiles' transitions.
  std::this_thread::sleep_for(3s);
  const double sway_idle = phase("grid shown");

  const std::string answer =
      session.call_service(R"({"request_id":1,"api_version":1,"method":"launch","params":{"id":"word-book"}})");
  if (answer.find("\"ok\":true") == std::string::npos && answer.find("\"result\"") == std::string::npos) {
    std::fprintf(stderr, "sway_covered_bench: the launch was refused: %s\n", answer.c_str());
    return 1;
  }
  std::this_thread::sleep_for(2s);
  phase("session page shown");

  const auto style = session.write_file("style.css", std::string(quillarn::launcher::kStyleSheet),
                                        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto cover = session.start({QUILLARN_PLAIN_GTK_GRID_EXE, "0", style.string()});
  if (!wait_until([&] { return !session.processes("plain_gtk_grid").empty(); }, 30s)) {
    std::fprintf(stderr, "sway_covered_bench: the covering window never started\n");
    return 1;
  }
  std::this_thread::sleep_for(3s);
  const double sway_covered = phase("session page covered");
  std::printf("covered: sway %+.3f %% of a core against the grid shown\n", sway_covered - sway_idle);
  return 0;
}
