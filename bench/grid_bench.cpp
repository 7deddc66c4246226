// Wall time of one refill of the launcher grid: every tile rebuilt, with
// its icon looked up, as the launcher does on each state it renders. Needs a
// display:
//   xvfb-run -a -s "-screen 0 1280x720x24" build/bench/grid_bench

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/style.hpp"
#include "grid/launcher_grid.hpp"
#include "grid/launcher_grid_private.hpp"

namespace {

using namespace quillarn;

// A mix like a real policy's: theme icons that exist and some that don't,
// home-relative files that are missing, entries without icons, a few that
// can't start now and a few that are switched off.
std::vector<protocol::EntryView> make_entries(int count) {
  const char* icons[] = {"applications-games", "no-such-icon-here", "~/icons/missing.png", nullptr,
                         "accessories-calculator"};
  std::vector<protocol::EntryView> entries;
  for (int i = 0; i < count; ++i) {
    protocol::EntryView entry;
    entry.entry_id = util::EntryId("entry-" + std::to_string(i));
    entry.label = "Game number " + std::to_string(i);
    if (const char* icon = icons[i % 5]) entry.icon_ref = icon;
    entry.kind_tag = static_cast<protocol::EntryKindTag>(i % 7);
    entry.enabled = i % 20 != 19;
    if (i % 10 == 3) {
      entry.reasons.push_back(protocol::ReasonCode{
          protocol::reason::RequiredInputUnavailable{{protocol::InputDeviceType::Gamepad}}});
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

void drain_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void BM_SetEntries(benchmark::State& state) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 1280, 720);
  launcher::LauncherGrid* grid = launcher::launcher_grid_new();
  gtk_window_set_child(window, GTK_WIDGET(grid));
  gtk_window_present(window);
  const auto entries = make_entries(static_cast<int>(state.range(0)));
  launcher::launcher_grid_set_entries(grid, entries);
  drain_main_loop();

  for (auto _ : state) {
    launcher::launcher_grid_set_entries(grid, entries);
    // Layout and drawing of the new tiles happen later, on the frame
    // clock; let them run outside the timed part so that no backlog
    // builds up between refills.
    state.PauseTiming();
    drain_main_loop();
    state.ResumeTiming();
  }
  state.counters["tiles"] = static_cast<double>(launcher::launcher_grid_tiles(grid).size());
  gtk_window_destroy(window);
  drain_main_loop();
}
BENCHMARK(BM_SetEntries)->Arg(24)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "grid_bench: no display; run it under xvfb-run\n");
    return 1;
  }
  // Styled tiles have the launcher's sizes, so layout costs what it will.
  launcher::install_style_sheet(gdk_display_get_default());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
