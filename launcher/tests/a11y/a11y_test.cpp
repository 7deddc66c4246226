// The launcher window as a screen reader meets it: over the accessibility
// bus, read by atspi_reader, a program of its own that asks the window what
// Orca asks it (names, descriptions, roles) and hears the focus events
// Orca speaks on. The window is the application's own, built in this
// process on a real X server against the stand-in service, with the pad
// poller that a virtual controller drives. GTK speaks AT-SPI here, not the
// "none" the other widget tests ask for.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/launcher_app.hpp"
#include "grid/launcher_grid_private.hpp"
#include "quillarn/testsupport/gtk.hpp"
#include "quillarn/testsupport/process.hpp"
#include "quillarn/testsupport/temp_dir.hpp"
#include "tile/launcher_tile_private.hpp"
#include "example_sim.hpp"
#include "virtual_pad.hpp"

namespace quillarn::launcher {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;

bool wait_for(const std::function<bool()>& condition) { return testsupport::gtk::wait_until(condition, kPatience); }

// One object as the reader saw it, at its depth in the tree.
struct Node {
  int depth = 0;
  std::string role;
  std::string name;
  std::string description;
};

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A name GTK makes up from a type when nothing names an object: what a
// screen reader would say is "GtkFlowBoxChild" or "QuillarnLauncherTile".
bool is_type_name(const std::string& name) {
  static const std::regex kTypeName("(Gtk|Gdk|Quillarn)[A-Z][A-Za-z0-9]*");
  return std::regex_match(name, kTypeName) || (!name.empty() && g_type_from_name(name.c_str()) != 0);
}

// The reader, reading this process's windows.
class ScreenReader {
public:
  ScreenReader() : process_(QUILLARN_ATSPI_READER_EXE, {std::to_string(getpid())}) {
    EXPECT_TRUE(wait_for([&] { return process_.stdout_text().find("ready\n") != std::string::npos; }))
        << process_.stderr_text();
  }

  // Every object of the windows, in tree order. The reader's calls are
  // answered by this process's main loop, which runs while it waits. A
  // reader that has only just started may not find the application on the
  // bus yet: it is asked again until it does.
  std::vector<Node> tree() {
    std::vector<Node> nodes;
    wait_for([&] { return !(nodes = tree_once()).empty(); });
    return nodes;
  }

  // The focus events heard so far, "ROLE<TAB>NAME<TAB>DESCRIPTION", oldest
  // first.
  [[nodiscard]] std::vector<std::string> focus_events() const {
    std::vector<std::string> out;
    for (const auto& line : lines_of(process_.stdout_text())) {
      if (line.starts_with("focus\t")) out.push_back(line.substr(6));
    }
    return out;
  }

private:
  std::vector<Node> tree_once() {
    const auto ends = [&] { return count_of("end tree\n"); };
    const std::size_t before = ends();
    process_.write_stdin("tree\n");
    EXPECT_TRUE(wait_for([&] { return ends() > before; })) << process_.stderr_text();
    std::vector<Node> nodes;
    std::size_t seen = 0;
    for (const auto& line : lines_of(process_.stdout_text())) {
      if (line == "end tree") {
        if (++seen > before) break;
        nodes.clear();
      } else if (line.starts_with("node\t")) {
        const auto f = fields_of(line);
        if (f.size() >= 5) nodes.push_back(Node{std::stoi(f[1]), f[2], f[3], f[4]});
      }
    }
    return nodes;
  }

  [[nodiscard]] std::size_t count_of(const std::string& text) const {
    const std::string out = process_.stdout_text();
    std::size_t count = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++count;
    return count;
  }

  testsupport::ChildProcess process_;
};

// The objects below `nodes[at]`, in tree order.
std::vector<Node> below(const std::vector<Node>& nodes, std::size_t at) {
  std::vector<Node> out;
  for (std::size_t i = at + 1; i < nodes.size() && nodes[i].depth > nodes[at].depth; ++i) out.push_back(nodes[i]);
  return out;
}

// The objects below the first one with `role` and `name`; empty when there
// is none.
std::vector<Node> below(const std::vector<Node>& nodes, const std::string& role, const std::string& name) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].role == role && nodes[i].name == name) return below(nodes, i);
  }
  return {};
}

std::vector<std::string> names_with_role(const std::vector<Node>& nodes, const std::string& role) {
  std::vector<std::string> out;
  for (const auto& node : nodes) {
    if (node.role == role) out.push_back(node.name);
  }
  return out;
}

std::vector<std::string> type_names_in(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const auto& node : nodes) {
    if (is_type_name(node.name)) out.push_back(node.role + " \"" + node.name + "\"");
  }
  return out;
}

using Sim = test_support::ExampleSim;

// What a screen reader calls each page, by the stack's own page names.
const std::vector<std::pair<std::string, std::string>> kPages{{"grid", "Home"},
                                                              {"loading", "Please wait"},
                                                              {"error", "Something went wrong"},
                                                              {"session", "Playing"},
                                                              {"disconnected", "Not ready"}};

class A11yTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Before GTK starts: it reads this once.
    setenv("GTK_A11Y", "atspi", /*overwrite=*/1);
    ASSERT_TRUE(testsupport::gtk::init()) << "no display: run the tests under xvfb-run";
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(window_);
    testsupport::gtk::drain_main_loop();
  }

  void open_window() {
    GtkApplication* app = testsupport::gtk::registered_application("org.quillarn.launcher.a11ytest");
    LauncherApp::build_ui(app, socket_);
    GList* windows = gtk_application_get_windows(app);
    ASSERT_NE(windows, nullptr);
    window_ = GTK_WINDOW(windows->data);
    stack_ = GTK_STACK(gtk_window_get_child(window_));
  }

  // The grid with the example policy's tiles, laid out and faded in.
  bool shows_grid() {
    return wait_for([&] {
      if (g_strcmp0(gtk_stack_get_visible_child_name(stack_), "grid") != 0) return false;
      auto tiles = launcher_grid_tiles(grid());
      return tiles.size() > 2 && gtk_widget_get_width(GTK_WIDGET(tiles.back())) > 0 &&
             !gtk_stack_get_transition_running(stack_);
    });
  }

  [[nodiscard]] std::vector<std::string> tile_labels() const {
    std::vector<std::string> out;
    for (auto* tile : launcher_grid_tiles(grid())) out.push_back(label_of(tile));
    return out;
  }

  bool shows_page(const std::string& name) {
    return wait_for([&] { return gtk_stack_get_visible_child_name(stack_) == name; });
  }

  LauncherGrid* grid() const { return QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(stack_, "grid")); }

  static std::string label_of(LauncherTile* tile) { return gtk_label_get_text(launcher_tile_label(tile)); }
  // What the caption says of a tile after its name.
  static std::string note_of(LauncherTile* tile) { return launcher_tile_note(tile); }

  void click_tile(const std::string& label) {
    for (auto* tile : launcher_grid_tiles(grid())) {
      if (label_of(tile) == label) {
        g_signal_emit_by_name(tile, "clicked");
        return;
      }
    }
    ADD_FAILURE() << "no tile " << label;
  }

  // What the window shows on `page` and what the reader reads there: the
  // labels, and the buttons (the tiles, Retry), in the same order. Read again until they
  // agree, since a page's text may change once more after it shows.
  ::testing::AssertionResult reads_as_shown(ScreenReader& reader, const std::string& page) {
    std::string spoken;
    for (const auto& [name, said] : kPages) {
      if (name != page) continue;
      std::vector<std::string> shown;
      std::vector<std::string> read;
      const bool same = wait_for([&] {
        // The page's labels in tree order: the same text may show twice
        // (the selected tile's name under the grid).
        std::vector<GtkWidget*> labels;
        testsupport::gtk::find_widget(gtk_stack_get_child_by_name(stack_, page.c_str()), [&](GtkWidget* w) {
          if (GTK_IS_LABEL(w)) labels.push_back(w);
          return false;
        });
        const auto nodes = reader.tree();
        read.clear();
        for (const auto& node : below(nodes, "panel", said)) {
          if (node.role == "label" || node.role == "push button") read.push_back(node.name);
        }
        // Each button is read by its name, then its label. An empty label
        // (the caption's note, for a tile with nothing to say) is not read.
        shown.clear();
        std::vector<std::string> expected;
        for (GtkWidget* label : labels) {
          const std::string text = gtk_label_get_text(GTK_LABEL(label));
          shown.push_back(text);
          if (text.empty()) continue;
          if (gtk_widget_get_ancestor(label, GTK_TYPE_BUTTON) != nullptr) expected.push_back(text);
          expected.push_back(text);
        }
        return !expected.empty() && read == expected;
      });
      if (same) return ::testing::AssertionSuccess();
      // Joined, since gtest prints only the first 32 items of a vector.
      const auto joined = [](const std::vector<std::string>& texts) {
        std::string out;
        for (const auto& text : texts) out += "\n  \"" + text + "\"";
        return out;
      };
      return ::testing::AssertionFailure() << "page " << page << " shows" << joined(shown) << "\nbut reads"
                                           << joined(read);
    }
    return ::testing::AssertionFailure() << "no page " << page;
  }

  testsupport::TempDir dir_;
  std::filesystem::path socket_ = dir_.path() / "quillarnd.sock";
  GtkWindow* window_ = nullptr;
  GtkStack* stack_ = nullptr;
};

TEST_F(A11yTest, EachTileIsReadByItsLabelAndWhatItHasToSay) {
  Sim sim(socket_);
  open_window();
  ASSERT_TRUE(shows_grid());
  ScreenReader reader;
  const auto nodes = reader.tree();

  const auto in_grid = below(nodes, "table", "Activities");
  ASSERT_FALSE(in_grid.empty()) << "no grid named Activities";
  EXPECT_EQ(names_with_role(in_grid, "push button"), tile_labels());
  // The cells around the tiles are named as their tiles are.
  EXPECT_EQ(names_with_role(in_grid, "table cell"), tile_labels());
  // The icon is a picture of the name; it is not read.
  EXPECT_EQ(names_with_role(in_grid, "image"), std::vector<std::string>{});

  // The description is what the caption says after the tile's name, word
  // for word: why it can't start now, or how long it could run. The example
  // policy has tiles of both kinds.
  std::vector<std::string> descriptions, notes;
  for (const auto& node : in_grid) {
    if (node.role == "push button") descriptions.push_back(node.description);
  }
  for (auto* tile : launcher_grid_tiles(grid())) notes.push_back(note_of(tile));
  EXPECT_EQ(descriptions, notes);
  std::vector<std::string> said_why, said_how_long;
  for (auto* tile : launcher_grid_tiles(grid())) {
    const char* tooltip = gtk_widget_get_tooltip_text(GTK_WIDGET(tile));
    if (tooltip != nullptr) said_why.push_back(label_of(tile));
    if (tooltip == nullptr && !note_of(tile).empty()) said_how_long.push_back(label_of(tile));
  }
  EXPECT_FALSE(said_why.empty()) << "no tile says why it can't start now";
  EXPECT_FALSE(said_how_long.empty()) << "no tile says how long it could run";

  EXPECT_EQ(type_names_in(nodes), std::vector<std::string>{});
}

// When the clock has moved on, the descriptions say what the notes say
// then: a screen reader never hears a time gone by. The grid's texts are
// written for a week later, past every moment the example policy names.
TEST_F(A11yTest, TheDescriptionsFollowTheClock) {
  Sim sim(socket_);
  open_window();
  ASSERT_TRUE(shows_grid());
  std::vector<std::string> before;
  for (auto* tile : launcher_grid_tiles(grid())) before.push_back(note_of(tile));
  const auto now = util::now();
  launcher_grid_refresh_notes(grid(), TextClock{util::Timestamp(now.secs() + std::chrono::days(8), 0), {}});
  std::vector<std::string> notes;
  for (auto* tile : launcher_grid_tiles(grid())) notes.push_back(note_of(tile));
  ASSERT_NE(notes, before) << "no note of the example policy names a time";

  ScreenReader reader;
  std::vector<std::string> descriptions;
  for (const auto& node : below(reader.tree(), "table", "Activities")) {
    if (node.role == "push button") descriptions.push_back(node.description);
  }
  EXPECT_EQ(descriptions, notes);
}

// Each page as it comes: without the service, with it, in a session, and
// after a denied launch. Every page is in the tree all the time; none may be
// read by a type name at any moment.
TEST_F(A11yTest, EveryPageIsReadWithItsTextsAndNothingByATypeName) {
  open_window();
  ASSERT_TRUE(shows_page("disconnected"));
  ScreenReader reader;
  const auto check_page = [&](const std::string& page) {
    SCOPED_TRACE(page);
    EXPECT_TRUE(reads_as_shown(reader, page));
    const auto nodes = reader.tree();
    EXPECT_EQ(type_names_in(nodes), std::vector<std::string>{});
    std::vector<std::string> pages_read, pages_named;
    for (const auto& node : nodes) {
      if (node.depth == 3) pages_read.push_back(node.name);
    }
    for (const auto& [name, said] : kPages) pages_named.push_back(said);
    EXPECT_EQ(pages_read, pages_named);
  };
  check_page("disconnected");

  Sim sim(socket_);
  ASSERT_TRUE(shows_grid());
  check_page("grid");

  click_tile("Drawing Pad");
  ASSERT_TRUE(shows_page("session"));
  check_page("session");

  sim.control("end-session");
  ASSERT_TRUE(shows_grid());
  click_tile("Kart Racer");
  ASSERT_TRUE(shows_page("error"));
  check_page("error");
}

// Orca speaks on a focus event: every move of the selection, by a key or by
// the pad, must be one that names the tile it lands on.
TEST_F(A11yTest, EveryArrowAndPadMoveIsAFocusEventNamingTheNewTile) {
  Sim sim(socket_);
  open_window();
  ASSERT_TRUE(shows_grid());
  // The keys go to the X server's focused window: tests of other processes
  // that move the focus wait.
  testsupport::gtk::PointerLock lock;
  const std::string xid = std::to_string(testsupport::gtk::x11_window_of(window_));
  ASSERT_TRUE(testsupport::gtk::xdotool({"windowraise", xid, "windowfocus", "--sync", xid}));
  ASSERT_TRUE(wait_for([&] { return gtk_window_is_active(window_); }));
  test_support::VirtualPad pad;
  ScreenReader reader;
  // Read once first, as a screen reader does when it meets a window: what
  // the reader has not read yet it names by what libatspi guesses ("invalid").
  ASSERT_FALSE(reader.tree().empty());

  struct Move {
    const char* key;                  // typed, or
    SDL_GameControllerButton button;  // pressed on the pad
  };
  const std::vector<Move> moves{{"Right", SDL_CONTROLLER_BUTTON_INVALID}, {nullptr, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
                                {"Left", SDL_CONTROLLER_BUTTON_INVALID},  {nullptr, SDL_CONTROLLER_BUTTON_DPAD_UP},
                                {nullptr, SDL_CONTROLLER_BUTTON_DPAD_RIGHT}, {"Tab", SDL_CONTROLLER_BUTTON_INVALID}};
  std::vector<std::string> expected;
  for (const auto& move : moves) {
    SCOPED_TRACE(move.key != nullptr ? move.key : SDL_GameControllerGetStringForButton(move.button));
    LauncherTile* before = launcher_grid_selected_tile(grid());
    const std::size_t heard = reader.focus_events().size();
    if (move.key != nullptr) {
      ASSERT_TRUE(gtk_window_is_active(window_)) << "another window took the focus";
      ASSERT_TRUE(testsupport::gtk::xdotool({"key", move.key}));
    } else {
      pad.press(move.button);
      ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_TRUE(wait_for([&] { return launcher_grid_selected_tile(grid()) != before; })) << "the selection stayed";
    LauncherTile* now = launcher_grid_selected_tile(grid());
    expected.push_back("push button\t" + label_of(now) + "\t" + note_of(now));
    EXPECT_TRUE(wait_for([&] {
      const auto events = reader.focus_events();
      return std::find(events.begin() + static_cast<std::ptrdiff_t>(heard), events.end(), expected.back()) !=
             events.end();
    })) << "no focus event for " << expected.back();
  }
  // Nothing else took the focus on the way, under a name of its own.
  auto events = reader.focus_events();
  EXPECT_EQ(events, expected);
}

}  // namespace
}  // namespace quillarn::launcher
