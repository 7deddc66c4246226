// The launcher window in this process against a service that misbehaves,
// case by case (see HostileService): how late a 10 ms timeout on the main
// loop runs while each goes on, how much of the worst delay was the grid
// being refilled, how many times the grid was rebuilt for how many events,
// and how far the process's peak resident size rose.
//
//   xvfb-run -a -s "-screen 0 1280x720x24" dbus-run-session --
//       build/bench/bench/hostile_bench [--flood-seconds N] [CASE...]
//
// CASE is one of silent, endless-line, garbage, deep-nesting,
// accept-then-close, event-flood, big-snapshot; all of them by default.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/launcher_app.hpp"
#include "grid/launcher_grid_private.hpp"
#include "log/logging.hpp"
#include "main_loop_probe.hpp"
#include "quillarn/testsupport/gtk.hpp"
#include "quillarn/testsupport/hostile_service.hpp"
#include "quillarn/testsupport/temp_dir.hpp"
#include "quillarn/testsupport/wire_text.hpp"
#include "tile/launcher_tile_private.hpp"

namespace {

using namespace std::chrono_literals;
using namespace quillarn;
using launcher::launcher_grid_tiles;
using launcher::launcher_tile_label;
using launcher::LauncherGrid;
using launcher::test_support::MainLoopProbe;
using launcher::test_support::RefillLog;
using testsupport::HostileService;
using testsupport::Misbehaviour;

const Misbehaviour kAll[] = {Misbehaviour::Silent,          Misbehaviour::EndlessLine, Misbehaviour::Garbage,
                             Misbehaviour::DeepNesting,     Misbehaviour::AcceptThenClose,
                             Misbehaviour::EventFlood,      Misbehaviour::BigSnapshot};

bool seen_through(Misbehaviour m, const HostileService& s) {
  switch (m) {
    case Misbehaviour::Silent: return s.connection_count() >= 1;
    case Misbehaviour::EndlessLine:
    case Misbehaviour::Garbage: return s.connection_count() >= 3;
    case Misbehaviour::DeepNesting: return s.events_sent() >= 1;
    case Misbehaviour::AcceptThenClose: return s.connection_count() >= 3;
    case Misbehaviour::EventFlood: return s.flood_done();
    case Misbehaviour::BigSnapshot: return s.connection_count() >= 1;
  }
  return true;
}

std::vector<std::string> tile_labels(GtkStack* stack) {
  std::vector<std::string> out;
  auto* grid = QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(stack, "grid"));
  for (auto* tile : launcher_grid_tiles(grid)) out.emplace_back(gtk_label_get_text(launcher_tile_label(tile)));
  return out;
}

double ms(std::int64_t us) { return static_cast<double>(us) / 1000.0; }

bool run_case(Misbehaviour m, double flood_seconds) {
  // The window first, against nobody: its start-up is not what is measured.
  // The service comes up on its socket afterwards, and the window's next
  // attempt, at most 2 s later, meets it.
  testsupport::TempDir dir;
  const auto socket = dir / "quillarnd.sock";
  GtkApplication* app = testsupport::gtk::registered_application("org.quillarn.launcher.hostilebench");
  launcher::LauncherApp::build_ui(app, socket);
  auto* window = GTK_WINDOW(gtk_application_get_windows(app)->data);
  auto* stack = GTK_STACK(gtk_window_get_child(window));
  testsupport::gtk::run_main_loop_for(500ms);

  RefillLog refills;
  const long base_kib = launcher::test_support::rss_kib();
  launcher::test_support::reset_peak_rss();
  MainLoopProbe probe(10ms);
  const HostileService::Flood flood{static_cast<std::size_t>(10'000 * flood_seconds), 10'000};
  HostileService service(m, flood, socket);

  bool ok = testsupport::gtk::wait_until([&] { return seen_through(m, service); }, 60s);
  if (m == Misbehaviour::BigSnapshot) {
    ok = ok && testsupport::gtk::wait_until([&] { return tile_labels(stack).size() == 5000; }, 120s);
  }
  if (m == Misbehaviour::EventFlood) {
    const std::string last = "round-" + std::to_string(service.events_sent() - 1);
    ok = ok && testsupport::gtk::wait_until([&] { return !tile_labels(stack).empty() && tile_labels(stack)[0] == last; },
                                            60s);
  }
  testsupport::gtk::run_main_loop_for(1s);
  const auto during = launcher::test_support::stall_report(probe, refills.refills());
  const long peak_kib = launcher::test_support::peak_rss_kib();

  service.behave(testsupport::wire::snapshot({"after", "paint", "music"}));
  const std::vector<std::string> after{"after", "paint", "music"};
  const bool recovered = testsupport::gtk::wait_until(
      [&] { return g_strcmp0(gtk_stack_get_visible_child_name(stack), "grid") == 0 && tile_labels(stack) == after; },
      60s);

  std::printf("%-18s %6zu %9.1f %9.1f %8zu %9.1f %9.1f %8zu %9ld %s\n", std::string(testsupport::name_of(m)).c_str(),
              during.ticks, ms(during.worst_late_us), ms(during.worst_outside_us), during.refills,
              ms(during.worst_refill_us), ms(during.refill_total_us), service.events_sent(), peak_kib - base_kib,
              ok && recovered ? "yes" : "NO");
  std::fflush(stdout);
  gtk_window_destroy(window);
  testsupport::gtk::drain_main_loop();
  return ok && recovered;
}

}  // namespace

int main(int argc, char** argv) {
  double flood_seconds = 1;
  std::vector<Misbehaviour> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--flood-seconds" && i + 1 < argc) {
      flood_seconds = std::atof(argv[++i]);
      continue;
    }
    bool known = false;
    for (auto m : kAll) {
      if (arg == testsupport::name_of(m)) {
        chosen.push_back(m);
        known = true;
      }
    }
    if (!known) {
      std::fprintf(stderr, "unknown case: %s\n", arg.c_str());
      return 2;
    }
  }
  if (chosen.empty()) chosen.assign(std::begin(kAll), std::end(kAll));
  if (!testsupport::gtk::init()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  // Every event of a flood would be logged twice at info; the refills are
  // what this needs.
  launcher::logger(launcher::kClientTarget)->set_level(spdlog::level::warn);
  launcher::logger(launcher::kStateTarget)->set_level(spdlog::level::warn);

  std::printf("%-18s %6s %9s %9s %8s %9s %9s %8s %9s %s\n", "case", "ticks", "worst ms", "outside", "rebuilds",
              "refill ms", "refill Σ", "events", "peak +KiB", "recovered");
  bool all = true;
  for (auto m : chosen) all = run_case(m, flood_seconds) && all;
  return all ? 0 : 1;
}
