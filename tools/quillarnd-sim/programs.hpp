#pragma once

// The programs of the sessions. Each runs under a keeper of its own: a small
// process, the sim's own executable in its keeper mode, which starts the
// program and is the subreaper of everything the program starts. A program
// started through a wrapper (`sh -c`, `flatpak run`, a launcher script) is
// often gone while its child still shows the window; the child, and anything
// that left the program's process group with setsid, is still the keeper's
// descendant, and comes to the keeper when its parent exits. So the keeper
// ends exactly when the session's last process has gone, and the sim, which
// waits for its keeper alone, ends the session then.
//
// The keeper exits as the program did: with its exit code, or by the signal
// that killed it, so that the sim reports the first process's end whatever
// came after it.
//
// Asked to end the session (SIGTERM), the keeper sends SIGTERM to every
// process of the session, in the program's group or not, and SIGKILL to
// what is left after the grace. A process that can't be signalled (EPERM:
// another user's, such as a program started as root through sudo or
// pkexec while the sim runs as a user) is left running once the grace is
// over, with a warning naming it, so that no stop waits for ever. The
// keeper also ends the session when the sim dies, however it dies.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "log.hpp"
#include "quillarn/util/result.hpp"

namespace quillarnd_sim {

struct KeeperSettings {
  // How long the session's processes have after SIGTERM before SIGKILL.
  std::chrono::milliseconds grace{3000};
  LogLevel log_level = LogLevel::Info;
};

// Starts argv (the first word looked up in PATH) under a keeper, with the
// sim's environment, standard input from /dev/null and standard output on
// the sim's standard error, as the leader of a new process group. Returns
// the keeper's process id, which the session ends with; the error names
// the program and the cause ("Cannot start x: No such file or directory").
quillarn::util::Result<pid_t, std::string> start_program(const std::vector<std::string>& argv,
                                                         const KeeperSettings& settings);

// The first word of the sim's arguments that runs it as a keeper.
inline constexpr const char* kKeeperMode = "--session-keeper";

// The keeper's main, for `quillarnd-sim --session-keeper GRACE_MS LEVEL
// PROGRAM [ARG...]`, with the report descriptor (3) that start_program
// reads. Returns the exit status when it does not end by a signal.
int run_session_keeper(int argc, char** argv);

}  // namespace quillarnd_sim
