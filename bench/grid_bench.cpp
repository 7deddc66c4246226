// What a refill of the launcher grid costs: every tile rebuilt, with its
// icon looked up, as the launcher does on each state it renders.
//
// First, the refill as a user sees it: from the call to the end of the first
// frame painted after it (the window's frame clock says when), in wall time
// and in this process's CPU time, with the launcher's style sheet loaded.
// Each round refills the launcher's grid and, in turn, the same widget tree
// built from stock GTK by plain_gtk_tiles.c, once calling
// gtk_widget_set_tooltip_text on every button and once only where there is a
// tooltip; the order rotates from round to round. Then Google Benchmark
// times the set_entries call alone. Needs a display:
//
//   xvfb-run -a -s "-screen 0 1280x720x24" build/bench/bench/grid_bench
//       [--rounds N] [--sizes 24,200,1000] [--pointer X,Y] [--no-frames] [Google Benchmark options]
//
// The pointer is put at X,Y of the screen first (default 640,360, the
// middle, where Xvfb starts it: between two tiles of the grid). Where it
// rests matters: every tooltip call makes GTK ask the X server where the
// pointer is and handle it as if it had moved there, which costs more or
// less by what lies under it, and a tooltip that pops up adds frames.

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/style.hpp"
#include "grid/launcher_grid.hpp"
#include "grid/launcher_grid_private.hpp"
#include "plain_gtk_tiles.h"
#include "tile/launcher_tile_private.hpp"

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

double wall_ms() { return static_cast<double>(g_get_monotonic_time()) / 1000.0; }

double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// ---- The whole refill, to the painted frame --------------------------------

// Follows the window's frame clock: when the last frame ended, and the end
// of the first frame that painted since arm().
struct FrameWatch {
  bool armed = false;
  bool painted = false;
  bool done = false;
  double wall_end = 0;
  double cpu_end = 0;
  double last_frame = 0;

  void arm() {
    armed = true;
    painted = false;
    done = false;
  }
};

void on_paint(GdkFrameClock*, gpointer data) noexcept {
  auto* watch = static_cast<FrameWatch*>(data);
  if (watch->armed) watch->painted = true;
}

void on_after_paint(GdkFrameClock*, gpointer data) noexcept {
  auto* watch = static_cast<FrameWatch*>(data);
  watch->last_frame = wall_ms();
  if (watch->armed && watch->painted && !watch->done) {
    watch->cpu_end = cpu_ms();
    watch->wall_end = watch->last_frame;
    watch->done = true;
    watch->armed = false;
  }
}

gboolean wake(gpointer) noexcept { return G_SOURCE_CONTINUE; }

// Runs the main loop until no frame has come for a while, so that no
// layout, drawing or style transition (the cards animate for 200 ms) of
// one refill is counted in the next.
void settle(const FrameWatch& watch) {
  constexpr double kQuietMs = 300;
  const guint ticker = g_timeout_add(20, wake, nullptr);
  while (wall_ms() - watch.last_frame < kQuietMs) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(ticker);
  drain_main_loop();
}

struct Sample {
  double call_wall, call_cpu, frame_wall, frame_cpu;
};

template <typename Refill>
Sample measure(FrameWatch& watch, Refill&& refill) {
  settle(watch);
  watch.arm();
  const double wall0 = wall_ms();
  const double cpu0 = cpu_ms();
  refill();
  const double cpu1 = cpu_ms();
  const double wall1 = wall_ms();
  const guint ticker = g_timeout_add(100, wake, nullptr);
  while (!watch.done) {
    g_main_context_iteration(nullptr, TRUE);
    if (wall_ms() - wall0 > 20000) {
      std::fprintf(stderr, "grid_bench: no frame painted within 20 s of a refill\n");
      std::exit(1);
    }
  }
  g_source_remove(ticker);
  return {wall1 - wall0, cpu1 - cpu0, watch.wall_end - wall0, watch.cpu_end - cpu0};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

double maximum(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

enum Variant { kLauncher, kPlainEvery, kPlainWhereSet, kVariants };
constexpr std::array<const char*, kVariants> kVariantNames = {"launcher", "plain, tooltip call on every tile",
                                                              "plain, tooltip call only where set"};

// What the launcher's tiles show, read back from them, so that the plain
// buttons show exactly the same: the icon the launcher resolved (a missing
// theme icon or file ends at the kind's fallback), label, tooltip and
// sensitivity, the caption's note and the "not now" look.
struct PlainTiles {
  std::vector<std::string> labels, icons;
  std::vector<std::string> tooltips, notes;
  std::vector<PlainTile> tiles;
};

void copy_tiles(launcher::LauncherGrid* grid, PlainTiles& out) {
  const auto tiles = launcher::launcher_grid_tiles(grid);
  out = PlainTiles{};
  out.labels.reserve(tiles.size());
  out.icons.reserve(tiles.size());
  out.tooltips.reserve(tiles.size());
  out.notes.reserve(tiles.size());
  for (launcher::LauncherTile* tile : tiles) {
    GtkImage* image = launcher::launcher_tile_image(tile);
    if (gtk_image_get_storage_type(image) != GTK_IMAGE_ICON_NAME) {
      std::fprintf(stderr, "grid_bench: a tile shows something other than a theme icon\n");
      std::exit(1);
    }
    out.labels.emplace_back(gtk_label_get_text(launcher::launcher_tile_label(tile)));
    out.icons.emplace_back(gtk_image_get_icon_name(image));
    const char* tooltip = gtk_widget_get_tooltip_text(GTK_WIDGET(tile));
    out.tooltips.emplace_back(tooltip != nullptr ? tooltip : "");
    out.notes.push_back(launcher::launcher_tile_note(tile));
    out.tiles.push_back(PlainTile{nullptr, nullptr, nullptr, gtk_widget_get_sensitive(GTK_WIDGET(tile)), nullptr,
                                  gtk_widget_has_css_class(GTK_WIDGET(tile), "not-now")});
  }
  for (std::size_t i = 0; i < out.tiles.size(); ++i) {
    out.tiles[i].label = out.labels[i].c_str();
    out.tiles[i].icon_name = out.icons[i].c_str();
    out.tiles[i].tooltip = out.tooltips[i].empty() ? nullptr : out.tooltips[i].c_str();
    out.tiles[i].note = out.notes[i].c_str();
  }
}

void print_row(const char* name, const std::vector<Sample>& samples) {
  std::vector<double> call_wall, call_cpu, frame_wall, frame_cpu;
  for (const auto& s : samples) {
    call_wall.push_back(s.call_wall);
    call_cpu.push_back(s.call_cpu);
    frame_wall.push_back(s.frame_wall);
    frame_cpu.push_back(s.frame_cpu);
  }
  std::printf("  %-36s %8.1f %7.1f %8.1f %7.1f %8.1f %7.1f %7.1f\n", name, median(frame_wall), minimum(frame_wall),
              median(frame_cpu), minimum(frame_cpu), maximum(frame_cpu), median(call_wall), median(call_cpu));
}

void print_ratio(const char* name, const std::vector<Sample>& a, const std::vector<Sample>& b) {
  std::vector<double> wall_a, wall_b, cpu_a, cpu_b, wall_r, cpu_r;
  for (std::size_t i = 0; i < a.size(); ++i) {
    wall_a.push_back(a[i].frame_wall);
    wall_b.push_back(b[i].frame_wall);
    cpu_a.push_back(a[i].frame_cpu);
    cpu_b.push_back(b[i].frame_cpu);
    wall_r.push_back(a[i].frame_wall / b[i].frame_wall);
    cpu_r.push_back(a[i].frame_cpu / b[i].frame_cpu);
  }
  std::printf("  %-48s wall %.2f (per round %.2f), CPU %.2f (per round %.2f)\n", name,
              median(wall_a) / median(wall_b), median(wall_r), median(cpu_a) / median(cpu_b), median(cpu_r));
}

void run_refills(int count, int rounds) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 1280, 720);
  GtkStack* stack = GTK_STACK(gtk_stack_new());
  gtk_stack_set_transition_type(stack, GTK_STACK_TRANSITION_TYPE_NONE);
  launcher::LauncherGrid* grid = launcher::launcher_grid_new();
  gtk_stack_add_named(stack, GTK_WIDGET(grid), "launcher");
  GtkFlowBox* plain_flow = nullptr;
  gtk_stack_add_named(stack, plain_grid_page_new(&plain_flow), "plain");
  gtk_window_set_child(window, GTK_WIDGET(stack));
  gtk_window_present(window);
  drain_main_loop();

  FrameWatch watch;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
  const gulong paint_id = g_signal_connect(clock, "paint", G_CALLBACK(on_paint), &watch);
  const gulong after_paint_id = g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), &watch);

  const auto entries = make_entries(count);
  launcher::launcher_grid_set_entries(grid, entries);
  PlainTiles plain;
  copy_tiles(grid, plain);
  plain_grid_fill(plain_flow, plain.tiles.data(), static_cast<int>(plain.tiles.size()), PLAIN_TOOLTIP_WHERE_SET);
  const char* renderer = G_OBJECT_TYPE_NAME(gtk_native_get_renderer(GTK_NATIVE(window)));

  std::array<std::vector<Sample>, kVariants> samples;
  // Round -1 warms up every variant and is not counted.
  for (int round = -1; round < rounds; ++round) {
    for (int k = 0; k < kVariants; ++k) {
      const auto variant = static_cast<Variant>((k + std::max(round, 0)) % kVariants);
      gtk_stack_set_visible_child_name(stack, variant == kLauncher ? "launcher" : "plain");
      Sample sample{};
      if (variant == kLauncher) {
        auto copy = entries;
        sample = measure(watch, [&] { launcher::launcher_grid_set_entries(grid, std::move(copy)); });
      } else {
        const auto tooltips = variant == kPlainEvery ? PLAIN_TOOLTIP_ON_EVERY_TILE : PLAIN_TOOLTIP_WHERE_SET;
        sample = measure(watch, [&] {
          plain_grid_fill(plain_flow, plain.tiles.data(), static_cast<int>(plain.tiles.size()), tooltips);
          plain_grid_select_first(plain_flow);
        });
      }
      if (round >= 0) samples[variant].push_back(sample);
    }
  }

  std::printf("\nWhole refill, %d entries (%zu tiles), %d rounds, renderer %s; ms\n", count, plain.tiles.size(),
              rounds, renderer);
  std::printf("  %-36s %8s %7s %8s %7s %8s %7s %7s\n", "", "wall med", "min", "CPU med", "min", "max",
              "call", "call");
  std::printf("  %-36s %8s %7s %8s %7s %8s %7s %7s\n", "", "", "", "", "", "", "wall", "CPU");
  for (int v = 0; v < kVariants; ++v) print_row(kVariantNames[v], samples[v]);
  std::printf(" ratios of medians, to the painted frame:\n");
  print_ratio("launcher / plain, tooltip call on every tile", samples[kLauncher], samples[kPlainEvery]);
  print_ratio("launcher / plain, tooltip call only where set", samples[kLauncher], samples[kPlainWhereSet]);
  std::fflush(stdout);

  g_signal_handler_disconnect(clock, paint_id);
  g_signal_handler_disconnect(clock, after_paint_id);
  gtk_window_destroy(window);
  drain_main_loop();
}

// ---- The call alone (Google Benchmark) -------------------------------------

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

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: grid_bench [--rounds N] [--sizes 24,200,1000] [--pointer X,Y] [--no-frames]"
               " [Google Benchmark options]\n");
  std::exit(2);
}

void put_pointer(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) {
    std::fprintf(stderr, "grid_bench: not an X11 display; the pointer stays where it is\n");
    return;
  }
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  XWarpPointer(xdisplay, None, DefaultRootWindow(xdisplay), 0, 0, 0, 0, x, y);
  XSync(xdisplay, False);
}

}  // namespace

int main(int argc, char** argv) {
  // Our own options go; Google Benchmark reads what is left.
  int rounds = 0;
  bool frames = true;
  int pointer_x = 640;
  int pointer_y = 360;
  std::vector<int> sizes = {24, 200, 1000};
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
      if (rounds <= 0) usage();
    } else if (arg == "--sizes" && i + 1 < argc) {
      sizes.clear();
      for (const char* p = argv[++i]; *p != '\0';) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p || n <= 0) usage();
        sizes.push_back(static_cast<int>(n));
        p = *end == ',' ? end + 1 : end;
      }
    } else if (arg == "--pointer" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d,%d", &pointer_x, &pointer_y) != 2) usage();
    } else if (arg == "--no-frames") {
      frames = false;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_argc = static_cast<int>(rest.size());
  rest.push_back(nullptr);

  if (!gtk_init_check()) {
    std::fprintf(stderr, "grid_bench: no display; run it under xvfb-run\n");
    return 1;
  }
  // Styled tiles have the launcher's sizes, so layout costs what it will.
  // The plain tree is styled by the same provider: the same text that
  // plain_gtk_grid reads from a file.
  launcher::install_style_sheet(gdk_display_get_default());
  put_pointer(pointer_x, pointer_y);

  if (frames) {
    // The larger the grid, the longer a round: fewer of them, still enough
    // for a median.
    for (int size : sizes) run_refills(size, rounds > 0 ? rounds : size >= 1000 ? 15 : size >= 200 ? 25 : 40);
    std::printf("\n");
  }

  benchmark::Initialize(&rest_argc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
