// The host process's command line, as the simulated board sees it. The
// firmware's own main takes no arguments; the board reads its options here.
#pragma once

#include <string>
#include <vector>

namespace sim {

// The whole command line, program name first (a restart runs it again).
const std::vector<std::string>& host_argv();

// Value of "--name VALUE" or "--name=VALUE", or `fallback`.
std::string host_option(const std::string& name, const std::string& fallback = "");
bool host_flag(const std::string& name);  // "--name" present
// The board's data folder ("--data DIR", default "data"), created on first use.
const std::string& data_dir();
// Tests point the board at a folder of their own.
void set_data_dir(const std::string& dir);

// Runs the whole command line again in place of this process (output is
// flushed first); returns only by exiting when that fails.
[[noreturn]] void host_restart();

}  // namespace sim
