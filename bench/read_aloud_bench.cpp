// Read aloud: from a key press to the tile's words reaching the speech
// service's output module, with a real speech-dispatcher whose module
// writes each utterance with the time it ran. The window runs in this
// process on the X server of DISPLAY; keys go in through XTest, as a real
// keyboard's would.
//
//   xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session -- build/test/bench/read_aloud_bench [--moves 50]
//   read_aloud_bench serve
//
// serve: only the speech service, for window_bench's runs with read aloud
// on (bench/read_aloud_runs.sh): prints the environment that reaches it as
// NAME=VALUE words on one line, and runs until its standard input closes.
//
// Each move waits for its words before the next, so that no move is
// dropped as a newer one's would be. The time runs from just before the
// key event is sent to the moment the module's command ran (its shell and
// `date` included), on the system clock of this machine.

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "app/launcher_app.hpp"
#include "grid/launcher_grid_private.hpp"
#include "quillarn/testsupport/gtk.hpp"
#include "quillarn/testsupport/wire_text.hpp"
#include "scripted_service.hpp"
#include "speech_service.hpp"

// Last: Xlib's macros (None, Bool, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using namespace quillarn;
using namespace quillarn::launcher;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "read_aloud_bench: %s\n", what.c_str());
  std::_Exit(1);
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void press(Display* display, KeySym key) {
  const KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

}  // namespace

int serve() {
  test_support::SpeechService speech;
  if (!speech.start()) die("speech-dispatcher did not start");
  std::printf("SPEECHD_ADDRESS=%s XDG_CONFIG_HOME=%s\n", speech.address().c_str(), speech.config_home().c_str());
  std::fflush(stdout);
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
  }
  speech.stop();
  std::printf("utterances: %zu\n", speech.said().size());
  std::fflush(stdout);
  std::_Exit(0);
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "serve") return serve();
  int moves = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--moves" && i + 1 < argc) moves = std::atoi(argv[++i]);
    else die("usage: read_aloud_bench [--moves N]");
  }
  if (moves < 1) die("--moves must be positive");
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) die("run me under dbus-run-session");

  test_support::SpeechService speech(true);
  ::setenv("SPEECHD_ADDRESS", speech.address().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", speech.config_home().c_str(), 1);
  if (!speech.start()) die("speech-dispatcher did not start");
  if (!testsupport::gtk::init()) die("no display");

  test_support::ScriptedService service(testsupport::wire::snapshot({"paint", "music"}),
                                        [](testsupport::FakeConnection&) {});
  GtkApplication* app = testsupport::gtk::registered_application("org.quillarn.launcher.readaloudbench");
  LauncherApp::build_ui(app, service.socket_path(), true);
  auto* window = GTK_WINDOW(gtk_application_get_windows(app)->data);
  auto* stack = GTK_STACK(gtk_window_get_child(window));
  auto* grid = QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(stack, "grid"));
  const auto said_count = [&] { return speech.said().size(); };
  if (!testsupport::gtk::wait_until([&] { return launcher_grid_tiles(grid).size() == 2 && said_count() >= 1; }, 20s)) {
    die("the grid's first tile was never said");
  }
  const auto xid = std::to_string(testsupport::gtk::x11_window_of(window));
  if (!testsupport::gtk::xdotool({"windowraise", xid, "windowfocus", "--sync", xid})) die("cannot focus the window");
  if (!testsupport::gtk::wait_until([&] { return gtk_window_is_active(window); }, 20s)) die("no focus");

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) die("cannot open the display for XTest");
  std::vector<double> ms;
  for (int i = 0; i < moves; ++i) {
    const auto before = said_count();
    const std::int64_t start = now_ns();
    press(display, i % 2 == 0 ? XK_Right : XK_Left);
    if (!testsupport::gtk::wait_until([&] { return said_count() > before; }, 20s)) die("a move was never said");
    const auto said = speech.said();
    ms.push_back(static_cast<double>(said.back().at_ns - start) / 1e6);
  }
  XCloseDisplay(display);

  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  std::printf("key press to the words at the speech service's output module, %zu moves\n", n);
  std::printf("  median %.2f ms  mean %.2f ms  min %.2f ms  worst %.2f ms\n", median,
              std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(n), sorted.front(),
              sorted.back());
  gtk_window_destroy(window);
  testsupport::gtk::drain_main_loop();
  speech.stop();
  std::fflush(stdout);
  std::_Exit(0);
}
