#pragma once

// The programs of the sessions: started in a process group of their own,
// so that ending a session reaches everything the program started.

#include <sys/types.h>

#include <string>
#include <vector>

#include "quillarn/util/result.hpp"

namespace quillarnd_sim {

// Starts argv (the first word looked up in PATH) with the sim's
// environment, standard input from /dev/null and standard output on the
// sim's standard error, as the leader of a new process group. The error
// names the program and the cause.
quillarn::util::Result<pid_t, std::string> start_program(const std::vector<std::string>& argv);

// Whether any process of the group is still there (a zombie counts until
// it is reaped).
bool group_alive(pid_t group);

}  // namespace quillarnd_sim
