// Frames the launcher window draws for one move of the selection, with the
// mouse pointer resting on a tile of the grid and with it resting below the
// grid, where nothing under it changes. The window is the one
// LauncherApp::build_ui makes, in this process, against a fake service;
// the keys are typed and the pointer put in place through the X server
// (xdotool). Each move is counted from the key until the window has drawn
// nothing for a second, by the frame clock's "after-paint".
//
//   xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session --
//       build/bench/bench/pointer_frames_bench [MOVES]
//
// MOVES (default 20) per place and block, in three blocks a place; the
// moves go right and left in turn along the first row, so the grid never
// scrolls. The first move of a block, which hides the pointer, is left out.

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/launcher_app.hpp"
#include "grid/launcher_grid_private.hpp"
#include "quillarn/testsupport/gtk.hpp"
#include "quillarn/testsupport/wire_text.hpp"
#include "scripted_service.hpp"

namespace {

using namespace std::chrono_literals;
using namespace quillarn;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "pointer_frames_bench: %s\n", what);
  std::exit(1);
}

struct Counter {
  int frames = 0;
  Clock::time_point last = Clock::now();
};

void on_after_paint(GdkFrameClock*, gpointer data) {
  auto& counter = *static_cast<Counter*>(data);
  ++counter.frames;
  counter.last = Clock::now();
}

// Runs the main loop until the window has drawn nothing for `quiet`, now
// or since its last frame, whichever came later.
void settle(const Counter& counter, std::chrono::milliseconds quiet) {
  const auto start = Clock::now();
  testsupport::gtk::wait_until([&] { return Clock::now() - std::max(counter.last, start) >= quiet; }, 30s);
}

struct Result {
  std::vector<int> frames;
  std::vector<double> drawing_ms;
};

}  // namespace

int main(int argc, char** argv) {
  const int moves = argc > 1 ? std::atoi(argv[1]) : 20;
  if (moves <= 0) die("usage: pointer_frames_bench [MOVES]");
  if (!testsupport::gtk::init()) die("no display");
  std::vector<std::string> entries;
  for (int i = 0; i < 24; ++i) entries.push_back("game" + std::to_string(i));
  launcher::test_support::ScriptedService service(testsupport::wire::snapshot(entries),
                                                  launcher::test_support::approve_launch);
  GtkApplication* app = testsupport::gtk::registered_application("org.quillarn.launcher.pointerbench");
  launcher::LauncherApp::build_ui(app, service.socket_path());
  auto* window = GTK_WINDOW(gtk_application_get_windows(app)->data);
  auto* stack = GTK_STACK(gtk_window_get_child(window));
  auto grid = [&] { return QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(stack, "grid")); };
  if (!testsupport::gtk::wait_until([&] {
        return g_strcmp0(gtk_stack_get_visible_child_name(stack), "grid") == 0 &&
               launcher::launcher_grid_tiles(grid()).size() == entries.size() &&
               !gtk_stack_get_transition_running(stack);
      })) {
    die("the grid never showed");
  }
  const std::string xid = std::to_string(testsupport::gtk::x11_window_of(window));
  if (!testsupport::gtk::xdotool({"windowraise", xid, "windowfocus", "--sync", xid})) die("no focus");

  Counter counter;
  GdkFrameClock* clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(window)));
  g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), &counter);

  GtkWidget* second = GTK_WIDGET(launcher::launcher_grid_tiles(grid()).at(1));
  graphene_point_t on_tile;
  const graphene_point_t inside = GRAPHENE_POINT_INIT(static_cast<float>(gtk_widget_get_width(second) / 2),
                                                      static_cast<float>(gtk_widget_get_height(second) / 4));
  if (!gtk_widget_compute_point(second, GTK_WIDGET(window), &inside, &on_tile)) die("no tile place");

  struct Place {
    const char* name;
    int x;
    int y;
  };
  const Place places[] = {
      {"pointer on a tile", static_cast<int>(on_tile.x), static_cast<int>(on_tile.y)},
      // The bottom left corner, below the grid and beside the caption.
      {"pointer below the grid", 1, gtk_widget_get_height(GTK_WIDGET(window)) - 2},
  };
  // The places take turns, a block of moves each, so that what else the
  // machine does at some moment weighs on both alike.
  constexpr int kRounds = 3;
  std::printf("%d moves per place in %d blocks, each counted until a second without a frame\n", moves * kRounds,
              kRounds);
  Result results[2];
  for (int round = 0; round < kRounds; ++round) {
    for (int p = 0; p < 2; ++p) {
      const Place& place = places[p];
      // A real move of the mouse first: the pointer shows and rests there.
      if (!testsupport::gtk::xdotool({"mousemove", "--sync", "--window", xid, std::to_string(place.x + 20),
                                      std::to_string(place.y)}) ||
          !testsupport::gtk::xdotool(
              {"mousemove", "--sync", "--window", xid, std::to_string(place.x), std::to_string(place.y)})) {
        die("xdotool failed");
      }
      settle(counter, 4000ms);
      // The first move hides the pointer, and the card under it fades from
      // its hover look once; that move is not counted.
      if (!testsupport::gtk::xdotool({"key", "Right"}) || !testsupport::gtk::xdotool({"key", "Left"})) {
        die("xdotool failed");
      }
      settle(counter, 1000ms);
      for (int i = 0; i < moves; ++i) {
        const int before = counter.frames;
        const auto start = Clock::now();
        if (!testsupport::gtk::xdotool({"key", i % 2 == 0 ? "Right" : "Left"})) die("xdotool failed");
        settle(counter, 1000ms);
        results[p].frames.push_back(counter.frames - before);
        results[p].drawing_ms.push_back(
            std::chrono::duration<double, std::milli>(std::max(counter.last, start) - start).count());
      }
    }
  }
  double means[2];
  for (int p = 0; p < 2; ++p) {
    const Result& result = results[p];
    auto sorted = result.frames;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (int f : result.frames) sum += f;
    double drawing = 0;
    for (double d : result.drawing_ms) drawing += d;
    const double n = static_cast<double>(result.frames.size());
    means[p] = sum / n;
    std::printf("%-24s frames per move: mean %.1f, median %d, min %d, max %d; drawing for %.0f ms a move\n",
                places[p].name, sum / n, sorted[sorted.size() / 2], sorted.front(), sorted.back(), drawing / n);
  }
  std::printf("on a tile / below the grid, means: %.2f\n", means[0] / means[1]);
  gtk_window_destroy(window);
  testsupport::gtk::drain_main_loop();
  return 0;
}
