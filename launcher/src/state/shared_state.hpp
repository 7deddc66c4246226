#pragma once

// The launcher-state cell shared by the window, the connection loop and the
// window's actions: the only path from background work to the widgets.

#include <utility>

#include "quillarn/protocol/events.hpp"
#include "quillarn/util/watch.hpp"
#include "state/launcher_state.hpp"

namespace quillarn::launcher {

using StateReader = util::WatchReceiver<LauncherState>;

// Copies share one cell: every copy writes to it and reads from it. Safe to
// copy and use from any thread.
class SharedState {
public:
  // A new cell holding Disconnected.
  SharedState();

  // Replaces the state and wakes every reader, even when the new state
  // equals the old one. Any thread.
  void set(LauncherState state) const;

  // Replaces the state only while it is Launching, tested and replaced
  // under one lock; false when something else was published first. Any
  // thread.
  bool set_if_launching(LauncherState state) const;

  // Applies a service event: logs it and, for the events that change what
  // the window shows, replaces the state. Never looks at the current state.
  void handle_event(protocol::Event event) const;

  // A reader for the renderer or a test. It starts where the cell started,
  // so it reports every publication made since the cell was created, even
  // one made before this call.
  [[nodiscard]] StateReader reader() const { return receiver_; }

private:
  explicit SharedState(std::pair<util::WatchSender<LauncherState>, StateReader> halves);

  util::WatchSender<LauncherState> sender_;
  // Never read from; kept so that the cell always has a reader and so that
  // reader() can hand out copies positioned at the cell's start.
  StateReader receiver_;
};

}  // namespace quillarn::launcher
