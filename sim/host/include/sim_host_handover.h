// What a board restart hands to the next run of the program. The restart
// runs the command line again in this process (exec); descriptors it does
// not name here are closed by that exec, so nothing the board opened leaks
// into the next run, while the host endpoints (a pseudo-terminal keeps its
// path, a listening socket its port and its connected client) and the data
// folder's lock carry over.
#pragma once

#include <string>
#include <vector>

namespace sim {

// `fd` stays open across the restart's exec.
void keep_across_restart(int fd);
// Leaves `fds` open across the restart and names them for the next run
// under `role` ("uart0", "console", ...), together with the endpoint's
// `spec`.
void hand_over(const std::string& role, const std::string& spec, const std::vector<int>& fds);
// What the previous run handed over under `role` for an endpoint of the same
// `spec`; empty when nothing was (the first start, or another spec). Each
// role is taken once.
std::vector<int> take_handed_over(const std::string& role, const std::string& spec);
// Marks every other descriptor close-on-exec and passes the hand-over on in
// the environment; called just before the exec.
void prepare_restart_descriptors();

}  // namespace sim
