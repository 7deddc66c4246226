#pragma once

// Game controllers drive the grid: the D-pad and the left stick move the
// selection, the south and east face buttons and Start launch the selected
// tile, and the central Mode button asks the service to stop the running
// session. Built on SDL's game controller layer alone (no SDL video), so
// that every pad SDL knows arrives with the same logical buttons.

#include <memory>

#include "app/ui_runtime.hpp"
#include "client/command_client.hpp"
#include "grid/launcher_grid.hpp"
#include "state/shared_state.hpp"

namespace quillarn::launcher {

// Gives this window's grid the game controllers. One poller serves every
// window of the process: it starts SDL's game controller subsystem with the
// first window, opens each pad once as it is attached, and hands every
// press and every stick move to each window's grid, as a poller of the
// window's own would. A thread of its own waits on the pads' device files
// and has SDL read a pad as soon as it has input, no more often than every
// 8 ms while a grid is on screen and every 50 ms otherwise; whenever SDL
// reads a press, a pad coming or going, or a pushed stick, on any thread,
// the main loop takes it at once. The main loop also polls: every 16 ms
// while the stick is pushed, and every 250 ms otherwise. A window leaves when
// its grid is gone; the poll ends, and releases SDL, with the last one.
// When SDL cannot start, logs WARN "Gamepad input unavailable" once per
// process and installs nothing; a later window then does not try again.
// The stop handles are those that request_stop_current needs for this
// window. While the error page that holds `back` shows, the south and east
// face buttons and Start press `back`, and nothing moves the grid. GTK
// main thread only.
void setup_gamepad_input(LauncherGrid* grid, std::shared_ptr<const CommandClient> client,
                         std::shared_ptr<UiRuntime> runtime, SharedState state, GtkButton* back = nullptr);

}  // namespace quillarn::launcher
