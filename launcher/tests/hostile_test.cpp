// The launcher window in this process, on a real X server, against a
// service that misbehaves: it never answers, sends a line that never ends,
// garbage, an event nested 100,000 deep, closes every connection at once,
// floods events or offers 5,000 entries. Through each, the process stays
// up and its memory bounded; afterwards a service that behaves brings the
// page it offers, and the window still follows the keyboard.
//
// How late the main loop gets during each case is measured by
// bench/hostile_bench, not asserted here.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/launcher_app.hpp"
#include "grid/launcher_grid_private.hpp"
#include "main_loop_probe.hpp"
#include "quillarn/testsupport/gtk.hpp"
#include "quillarn/testsupport/hostile_service.hpp"
#include "quillarn/testsupport/wire_text.hpp"
#include "tile/launcher_tile_private.hpp"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed blocks out of use for a while, 256 MB of them
// by default, and here they would count as growth: a flood frees a lot.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

namespace quillarn::testsupport {
// The case's name in test names and messages.
void PrintTo(Misbehaviour misbehaviour, std::ostream* out) { *out << name_of(misbehaviour); }
}  // namespace quillarn::testsupport

namespace quillarn::launcher {
namespace {

using namespace std::chrono_literals;
using testsupport::HostileService;
using testsupport::Misbehaviour;
namespace wire = testsupport::wire;

constexpr auto kPatience = 30s;
// Far above what the window needs for a few tiles, far below what a line of
// 100 MB would take if the reader kept it.
constexpr long kMemoryBoundKib = 96 * 1024;
// 5,000 tiles are widgets, labels and icons that the window really needs;
// the bound only says that this is not without limit. Measured from before
// the snapshot arrives, they take about 82 MiB, and about 200 MiB under
// AddressSanitizer, whose redzones and shadow memory come with every block.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kBigGridMemoryBoundKib = 320 * 1024;
#else
constexpr long kBigGridMemoryBoundKib = 192 * 1024;
#endif

// What the window shows: its page and, on the grid, its tiles.
struct Shown {
  std::string page;
  std::vector<std::string> tiles;
  friend bool operator==(const Shown&, const Shown&) = default;
};

void PrintTo(const Shown& shown, std::ostream* out) {
  *out << "page " << shown.page << " with " << shown.tiles.size() << " tiles";
  if (!shown.tiles.empty()) *out << " (" << shown.tiles.front() << " .. " << shown.tiles.back() << ")";
}

struct Case {
  Misbehaviour misbehaviour;
  // When the misbehaviour has been seen through: the window survived it if
  // this comes true.
  std::function<bool(const HostileService&)> seen_through;
  // Where the window settles while the misbehaviour goes on, for the cases
  // where it does settle (the others reconnect over and over).
  std::optional<Shown> shown_meanwhile = std::nullopt;
  long memory_bound_kib = kMemoryBoundKib;
};

class HostileWindowTest : public ::testing::TestWithParam<Misbehaviour> {
protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::gtk::init()) << "no display: run the tests under xvfb-run";
    // Every event of a flood would be logged twice at info.
    logger(kClientTarget)->set_level(spdlog::level::warn);
    logger(kStateTarget)->set_level(spdlog::level::warn);
  }
  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(window_);
    testsupport::gtk::drain_main_loop();
  }

  void open_window(const std::filesystem::path& socket) {
    GtkApplication* app = testsupport::gtk::registered_application("org.quillarn.launcher.hostiletest");
    LauncherApp::build_ui(app, socket);
    GList* windows = gtk_application_get_windows(app);
    ASSERT_NE(windows, nullptr);
    window_ = GTK_WINDOW(windows->data);
    stack_ = GTK_STACK(gtk_window_get_child(window_));
  }

  bool wait_for(const std::function<bool()>& condition) { return testsupport::gtk::wait_until(condition, kPatience); }

  [[nodiscard]] std::string page() const { return gtk_stack_get_visible_child_name(stack_); }
  [[nodiscard]] Shown shown() const { return {page(), page() == "grid" ? tile_labels() : std::vector<std::string>{}}; }
  LauncherGrid* grid() const { return QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(stack_, "grid")); }
  [[nodiscard]] std::vector<std::string> tile_labels() const {
    std::vector<std::string> out;
    for (auto* tile : launcher_grid_tiles(grid())) out.emplace_back(gtk_label_get_text(launcher_tile_label(tile)));
    return out;
  }
  LauncherTile* selected_tile() const { return launcher_grid_selected_tile(grid()); }

  // The grid shows `labels`, laid out, with the fade over and the first
  // tile selected.
  bool grid_settled_on(const std::vector<std::string>& labels) {
    return wait_for([&] {
      if (page() != "grid" || tile_labels() != labels || gtk_stack_get_transition_running(stack_)) return false;
      auto tiles = launcher_grid_tiles(grid());
      return gtk_widget_get_width(GTK_WIDGET(tiles.at(0))) > 0 && selected_tile() == tiles.at(0);
    });
  }

  // A key typed on the X server's keyboard moves the selection: the window
  // takes input. The keyboard focus is one for the whole X server, so
  // CTest runs these tests alone.
  void expect_right_key_moves_the_selection() {
    const unsigned long xid = testsupport::gtk::x11_window_of(window_);
    ASSERT_NE(xid, 0ul) << "the key tests need GTK's X11 backend";
    ASSERT_TRUE(testsupport::gtk::xdotool({"windowraise", std::to_string(xid), "windowfocus", "--sync",
                                           std::to_string(xid)}));
    ASSERT_TRUE(wait_for([&] { return gtk_window_is_active(window_); })) << "the window never got the focus";
    LauncherTile* second = launcher_grid_tiles(grid()).at(1);
    ASSERT_TRUE(testsupport::gtk::xdotool({"key", "Right"}));
    EXPECT_TRUE(wait_for([&] { return selected_tile() == second; }));
  }

  GtkWindow* window_ = nullptr;
  GtkStack* stack_ = nullptr;
  testsupport::gtk::PointerLock lock_;
};

std::vector<std::string> big_snapshot_tiles() {
  std::vector<std::string> out;
  for (int i = 0; i < 5000; ++i) out.push_back("entry-" + std::to_string(i));
  return out;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> table{
      // The request is out and never answered: the window waits on its
      // loading page, and takes the answer that comes after the silence.
      {Misbehaviour::Silent, [](const HostileService& s) { return s.requests_read() >= 1; }, Shown{"loading", {}}},
      // The client gives up on a connection and tries another.
      {Misbehaviour::EndlessLine, [](const HostileService& s) { return s.connection_count() >= 2; }},
      {Misbehaviour::Garbage, [](const HostileService& s) { return s.connection_count() >= 2; }},
      {Misbehaviour::DeepNesting, [](const HostileService& s) { return s.events_sent() >= 1; }},
      {Misbehaviour::AcceptThenClose, [](const HostileService& s) { return s.connection_count() >= 3; }},
      {Misbehaviour::EventFlood, [](const HostileService& s) { return s.flood_done(); }},
      // Every entry gets its tile, in the service's order.
      {Misbehaviour::BigSnapshot, [](const HostileService& s) { return s.connection_count() >= 1; },
       Shown{"grid", big_snapshot_tiles()}, kBigGridMemoryBoundKib},
  };
  return table;
}

const Case& case_of(Misbehaviour m) {
  for (const auto& c : cases()) {
    if (c.misbehaviour == m) return c;
  }
  throw std::logic_error("no case");
}

TEST_P(HostileWindowTest, SurvivesWithBoundedMemoryAndRecoversWhenTheServiceBehaves) {
  const Case& c = case_of(GetParam());
  HostileService service(c.misbehaviour, HostileService::Start::OnCue);
  open_window(service.socket_path());
  ASSERT_FALSE(HasFatalFailure());
  // The window connected and drew itself; the service holds its connection
  // and has sent nothing yet. All growth from here on is the misbehaviour's.
  ASSERT_TRUE(wait_for([&] { return service.connection_count() >= 1; }));
  testsupport::gtk::run_main_loop_for(300ms);
  const long base_kib = test_support::rss_kib();
  test_support::reset_peak_rss();
  service.start();

  ASSERT_TRUE(wait_for([&] {
    return c.seen_through(service) && (!c.shown_meanwhile || shown() == *c.shown_meanwhile);
  })) << ::testing::PrintToString(shown());
  // Whatever it does to the window, give it a moment to do it.
  testsupport::gtk::run_main_loop_for(1s);
  if (c.shown_meanwhile) {
    EXPECT_EQ(shown(), *c.shown_meanwhile);
  }

  const long growth_kib = test_support::peak_rss_kib() - base_kib;
  RecordProperty("peak_growth_kib", std::to_string(growth_kib));
  EXPECT_LT(growth_kib, c.memory_bound_kib) << "the peak resident size grew by " << growth_kib << " KiB";

  service.behave(wire::snapshot({"after", "paint", "music"}));
  ASSERT_TRUE(grid_settled_on({"after", "paint", "music"})) << "page " << page();
  expect_right_key_moves_the_selection();
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileWindowTest,
                         ::testing::Values(Misbehaviour::Silent, Misbehaviour::EndlessLine, Misbehaviour::Garbage,
                                           Misbehaviour::DeepNesting, Misbehaviour::AcceptThenClose,
                                           Misbehaviour::EventFlood, Misbehaviour::BigSnapshot),
                         [](const auto& info) {
                           std::string name(testsupport::name_of(info.param));
                           std::erase(name, '-');
                           return name;
                         });

// A flood of snapshots is drawn as a few rebuilds of the grid, not one per
// event, and what stays on screen is the last one sent.
TEST_F(HostileWindowTest, AFloodOfStateChangesIsCoalescedAndTheLastOneShown) {
  test_support::RefillLog refills;
  HostileService service(Misbehaviour::EventFlood);
  open_window(service.socket_path());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(wait_for([&] { return service.flood_done(); }));
  const std::string last = "round-" + std::to_string(service.events_sent() - 1);
  ASSERT_TRUE(grid_settled_on({last, "paint", "music"})) << "page " << page();
  testsupport::gtk::run_main_loop_for(300ms);
  EXPECT_EQ(tile_labels().at(0), last);
  const std::size_t rebuilds = refills.refills().size();
  RecordProperty("rebuilds", std::to_string(rebuilds));
  RecordProperty("events", std::to_string(service.events_sent()));
  // A window that drew every publication would rebuild once per event, and
  // once more for the snapshot before the flood. How many fewer depends on
  // how far the main thread falls behind the connection thread: on a loaded
  // machine under AddressSanitizer it kept up with every other event.
  EXPECT_LT(rebuilds, service.events_sent()) << rebuilds << " rebuilds for " << service.events_sent() << " events";
}

}  // namespace
}  // namespace quillarn::launcher
