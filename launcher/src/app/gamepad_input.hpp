#pragma once

// Game controllers drive the grid: the D-pad and the left stick move the
// selection, the south and east face buttons and Start launch the selected
// tile, and the central Mode button asks the service to stop the running
// session. Built on SDL's game controller layer alone (no SDL video), so
// that every pad SDL knows arrives with the same logical buttons.

#include <memory>

#include "app/pad_poller.hpp"
#include "app/ui_runtime.hpp"
#include "client/command_client.hpp"
#include "grid/launcher_grid.hpp"
#include "state/shared_state.hpp"

namespace quillarn::launcher {

// Gives this window's grid the game controllers. One poller serves every
// window of the process: it starts SDL's game controller subsystem with the
// first window (sdl_pads), opens each pad once as it is attached, and
// hands every press and every stick move to each window's grid, as a
// poller of the window's own would; when SDL reads the pads is
// pad_poller's. A window leaves when its grid is gone; the poller ends,
// and releases SDL, with the last one. When SDL cannot start, logs WARN
// "Gamepad input unavailable" once per process and installs nothing; a
// later window then does not try again. The stop handles are those that
// request_stop_current needs for this window.
//
// A launch button launches only on a press that begins while the grid is
// the page on screen: a button held since another page, or since before
// SDL opened its pad, launches nothing (buttons don't repeat; moves need
// no fresh press). While the window's way back from the error page is
// enabled, a fresh press of the south or east face button or Start
// activates it instead, and nothing moves the grid. GTK main thread only.
void setup_gamepad_input(LauncherGrid* grid, std::shared_ptr<const CommandClient> client,
                         std::shared_ptr<UiRuntime> runtime, SharedState state);

// The main loop's own poll for the poller that starts next (the one that
// runs keeps its own); for tests.
void set_pad_poll_intervals(PadPollIntervals intervals);

}  // namespace quillarn::launcher
