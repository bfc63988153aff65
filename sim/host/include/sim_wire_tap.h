// A wire on a TAP device of the host: each frame the board sends is written
// to the device, each one the host's kernel sends on it is read by a thread
// of the wire's own.
#pragma once

#include <memory>
#include <string>

namespace sim {

// sim_wire.h (sim/board) declares it.
class Wire;

// The device `name` (made when missing and the process may); nothing is
// opened until the wire's start().
std::unique_ptr<Wire> make_tap_wire(const std::string& name);

}  // namespace sim
