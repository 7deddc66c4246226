#pragma once

// The launcher's whole window, built in the test's own process against a
// service on a socket, as the window tests open it.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "app/launcher_app.hpp"
#include "grid/launcher_grid_private.hpp"
#include "quillarn/testsupport/gtk.hpp"

namespace quillarn::launcher::test_support {

// Three tiles: "paint" may run for 25 minutes, "music" has had its time
// today, "story" says nothing more.
inline const std::string kThreeTiles =
    R"({"api_version":1,"policy_loaded":true,"entry_count":3,"entries":[)"
    R"({"entry_id":"paint","label":"Paint","kind_tag":"process","enabled":true,"reasons":[],)"
    R"("max_run_if_started_now":{"secs":1500,"nanos":0}},)"
    R"({"entry_id":"music","label":"Music","kind_tag":"process","enabled":true,"reasons":[{"code":"quota_exhausted",)"
    R"("used":{"secs":3600,"nanos":0},"quota":{"secs":3600,"nanos":0}}]},)"
    R"({"entry_id":"story","label":"Story","kind_tag":"process","enabled":true,"reasons":[]}]})";

// The window's page stack, and its grid.
inline GtkStack* page_stack(GtkWindow* window) { return GTK_STACK(gtk_window_get_child(window)); }
inline LauncherGrid* grid_of(GtkWindow* window) {
  return QUILLARN_LAUNCHER_GRID(gtk_stack_get_child_by_name(page_stack(window), "grid"));
}

// Opens a window of `app` against the service at `socket`: the one
// build_ui made, or nullptr when it made none.
inline GtkWindow* open_launcher_window(GtkApplication* app, const std::filesystem::path& socket,
                                       bool read_aloud = false) {
  LauncherApp::build_ui(app, socket, read_aloud);
  GList* windows = gtk_application_get_windows(app);
  return windows != nullptr ? GTK_WINDOW(windows->data) : nullptr;
}

// Waits until the window's grid is the page shown, at rest, with `tiles`
// tiles laid out.
inline bool grid_shows(GtkWindow* window, std::size_t tiles) {
  using namespace std::chrono_literals;
  GtkStack* stack = page_stack(window);
  return testsupport::gtk::wait_until(
      [&] {
        auto laid_out = launcher_grid_tiles(grid_of(window));
        return g_strcmp0(gtk_stack_get_visible_child_name(stack), "grid") == 0 && laid_out.size() == tiles &&
               gtk_widget_get_width(GTK_WIDGET(laid_out.back())) > 0 && !gtk_stack_get_transition_running(stack);
      },
      20s);
}

// Raises the window on the X server and gives it the keyboard focus, as a
// child's click would, and waits until GTK sees it active. `xid` gets its X
// window's id, for xdotool.
inline ::testing::AssertionResult raise_and_focus(GtkWindow* window, std::string& xid) {
  using namespace std::chrono_literals;
  const unsigned long id = testsupport::gtk::x11_window_of(window);
  if (id == 0) return ::testing::AssertionFailure() << "the tests need GTK's X11 backend";
  xid = std::to_string(id);
  if (!testsupport::gtk::xdotool({"windowraise", xid, "windowfocus", "--sync", xid})) {
    return ::testing::AssertionFailure() << "xdotool could not raise and focus the window";
  }
  if (!testsupport::gtk::wait_until([&] { return gtk_window_is_active(window); }, 20s)) {
    return ::testing::AssertionFailure() << "the window never got the focus";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quillarn::launcher::test_support
