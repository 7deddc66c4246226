#pragma once

// The window's requests to the service: launch an entry, probe the service
// again after the user pressed Retry, and stop the running session. Each
// records its progress in the launcher state at once, on the caller's (the
// GTK main) thread, and leaves the request to a task on the window's
// UI run time; nobody waits for that task and nothing cancels it. No GTK
// here: the window wires these to its widgets.

#include <memory>
#include <string>

#include "app/ui_runtime.hpp"
#include "client/command_client.hpp"
#include "quillarn/util/ids.hpp"
#include "state/shared_state.hpp"

namespace quillarn::launcher {

// What the error page says before the service's or the system's own error
// text when a launch or a stop fails. The window recognises these to show
// the page in the user's language (app/i18n.cpp); the logs keep them as
// they are.
inline const std::string kLaunchFailedPrefix = "Launch failed: ";
inline const std::string kStopFailedPrefix = "Failed to stop current activity: ";

// What the launch and retry actions hold for the window's life: the window's
// state cell, its command client and its run time.
struct WindowActions {
  SharedState state;
  std::shared_ptr<const CommandClient> client;
  std::shared_ptr<UiRuntime> runtime;

  // The grid's launch callback: shows Launching for the entry, then asks the
  // service to launch it. The answer brings SessionActive, an Error text, Idle
  // when the launch failed and nothing runs, or leaves Launching for the
  // service's events when a session runs anyway.
  void launch(util::EntryId entry_id) const;

  // The Retry button: shows Connecting and checks that the service answers;
  // Disconnected again when it doesn't. The connection loop brings the state
  // itself.
  void retry() const;

  // The error page's "OK": shows Connecting and asks the service for its
  // state, which then decides the page (the grid, or the session page when
  // one runs); Disconnected when the service doesn't answer. A denial
  // brings no new state from the service, so only this leaves the page.
  void back() const;
};

// Asks the service to stop the running session, whatever the window shows.
// Only a failure other than "nothing runs" changes the state (to Error).
// The run time share is released when this returns.
void request_stop_current(std::shared_ptr<const CommandClient> client, std::shared_ptr<UiRuntime> runtime,
                          SharedState state);

}  // namespace quillarn::launcher
