// Walks the launcher window through every page against the stand-in
// service and saves a screenshot of each, for the README. Run it through
// scripts/screenshots, which gives it a virtual screen:
//
//   screenshot_tour SIM_EXE POLICY OUT_DIR [LANGUAGE]
//
// With a language (the process's locale must be that language's), only the
// grid, the caption and the error page are taken, as grid-LANGUAGE.png,
// caption-LANGUAGE.png and error-LANGUAGE.png.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/i18n.hpp"
#include "app/launcher_app.hpp"
#include "grid/launcher_grid_private.hpp"
#include "quillarn/testsupport/gtk.hpp"
#include "quillarn/testsupport/process.hpp"
#include "quillarn/testsupport/temp_dir.hpp"
#include "tile/launcher_tile_private.hpp"

namespace {

using namespace std::chrono_literals;
using namespace quillarn;
using namespace quillarn::launcher;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "screenshot_tour: %s\n", what.c_str());
  std::exit(1);
}

class Tour {
public:
  Tour(std::filesystem::path sim, std::filesystem::path policy, std::filesystem::path out, std::string language)
      : sim_exe_(std::move(sim)), policy_(std::move(policy)), out_(std::move(out)), language_(std::move(language)) {}

  void run() {
    start_sim();
    app_ = gtk_application_new("org.quillarn.launcher.tour", G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(G_APPLICATION(app_), nullptr, nullptr)) fail("cannot register the application");
    LauncherApp::build_ui(app_, socket_);
    window_ = GTK_WINDOW(gtk_application_get_windows(app_)->data);
    stack_ = GTK_STACK(gtk_window_get_child(window_));

    wait_for_page("grid", [&] { return !launcher_grid_tiles(grid()).empty(); });
    // The pointer rests on a tile whose entry can't start now: its tooltip
    // says why, while the first tile carries the selection. In another
    // language, on one whose tooltip is the window's own words, not the
    // service's.
    point_at(tile(language_.empty() ? "cartoons" : "block-builder"));
    settle(1500ms);
    shoot("grid");

    // The caption of a tile on a break, chosen as the keys would choose
    // it, with the pointer off the tiles.
    pointer_to(5, 5);
    choose(tile("dino-park"));
    settle(1000ms);
    shoot("caption");

    click(tile("kart-racer"));
    wait_for_page("error");
    shoot("error");
    if (!language_.empty()) return;
    sim_control("reload");  // brings a fresh entry list, and the grid
    wait_for_page("grid", [&] { return !launcher_grid_tiles(grid()).empty(); });

    click(tile("drawing-pad"));
    wait_for_page("session");
    settle(700ms);
    shoot("session");
    sim_control("end-session");
    wait_for_page("grid", [&] { return !launcher_grid_tiles(grid()).empty(); });

    sim_control("suspend");
    wait_for_page("loading");
    shoot("loading");

    sim_control("shutdown");
    sim_->wait();
    wait_for_page("disconnected");
    shoot("disconnected");
  }

private:
  void start_sim() {
    socket_ = dir_.path() / "quillarnd.sock";
    sim_.emplace(sim_exe_, std::vector<std::string>{"--socket", socket_.string(), "--policy", policy_.string(),
                                                    "--pretend-sessions"});
    if (!sim_->wait_for_stdout("listening")) fail("the stand-in service did not start");
  }

  void sim_control(const std::string& command) {
    sim_->write_stdin(command + "\n");
    if (!sim_->wait_for_stdout("ok " + command)) fail("the stand-in service did not take " + command);
  }

  LauncherGrid* grid() const { return QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(stack_, "grid")); }

  // By entry id: the labels are the policy's, in its language.
  LauncherTile* tile(const std::string& entry_id) const {
    for (auto* t : launcher_grid_tiles(grid())) {
      if (auto id = launcher_tile_entry_id(t); id && id->str() == entry_id) return t;
    }
    fail("no tile " + entry_id);
  }

  static void settle(std::chrono::milliseconds time) { testsupport::gtk::run_main_loop_for(time); }

  void wait_for_page(const char* name, const std::function<bool()>& also = [] { return true; }) {
    if (!testsupport::gtk::wait_until(
            [&] { return g_strcmp0(gtk_stack_get_visible_child_name(stack_), name) == 0 && also(); }, 20s)) {
      fail(std::string("page ") + name + " did not show");
    }
    // Past the page's cross-fade and the tiles' transitions.
    settle(800ms);
  }

  // Moves the real pointer to the middle of `widget`.
  void point_at(LauncherTile* widget) {
    graphene_point_t at;
    graphene_point_t middle = GRAPHENE_POINT_INIT(static_cast<float>(gtk_widget_get_width(GTK_WIDGET(widget))) / 2,
                                                  static_cast<float>(gtk_widget_get_height(GTK_WIDGET(widget))) / 2);
    if (!gtk_widget_compute_point(GTK_WIDGET(widget), GTK_WIDGET(window_), &middle, &at)) fail("tile not placed");
    const std::string command =
        "xdotool mousemove " + std::to_string(static_cast<int>(at.x)) + " " + std::to_string(static_cast<int>(at.y));
    if (std::system(command.c_str()) != 0) fail("xdotool failed");
  }

  static void pointer_to(int x, int y) {
    const std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y);
    if (std::system(command.c_str()) != 0) fail("xdotool failed");
  }

  // Selects and focuses `widget` as a move of the selection does.
  void choose(LauncherTile* widget) {
    gtk_flow_box_select_child(launcher_grid_flow_box(grid()), GTK_FLOW_BOX_CHILD(gtk_widget_get_parent(GTK_WIDGET(widget))));
    gtk_widget_grab_focus(GTK_WIDGET(widget));
  }

  static void click(LauncherTile* widget) { g_signal_emit_by_name(widget, "clicked"); }

  void shoot(const char* name) {
    settle(300ms);
    const auto path = out_ / (std::string(name) + (language_.empty() ? "" : "-" + language_) + ".png");
    const std::string command = "import -window root '" + path.string() + "'";
    if (std::system(command.c_str()) != 0) fail("import failed for " + path.string());
    std::printf("%s\n", path.c_str());
  }

  std::filesystem::path sim_exe_, policy_, out_;
  std::string language_;
  testsupport::TempDir dir_;
  std::filesystem::path socket_;
  std::optional<testsupport::ChildProcess> sim_;
  GtkApplication* app_ = nullptr;
  GtkWindow* window_ = nullptr;
  GtkStack* stack_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) fail("usage: screenshot_tour SIM_EXE POLICY OUT_DIR [LANGUAGE]");
  // The build tree's catalogues, as the GUI module finds them beside itself.
  bind_translations(QUILLARN_BUILD_LOCALE_DIR);
  if (!testsupport::gtk::init()) fail("no display");
  std::filesystem::create_directories(argv[3]);
  Tour(argv[1], argv[2], argv[3], argc == 5 ? argv[4] : "").run();
  std::fflush(stdout);
  std::_Exit(0);  // the window's connection thread has nowhere left to go
}
