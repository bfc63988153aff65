// What carries the board's network (--net): host sockets, or Ethernet
// frames through the firmware's driver onto a wire (user-mode network, TAP
// device, none), with --pcap and the link-down file of the tests.
#pragma once

namespace sim {

class Board;

// Before the kernel boots, the monitor powered on (its environment gives
// the user-mode network the board's addressing). False, with a line on
// stderr, when the wire asked for cannot start.
bool attach_board_network(Board& board);

}  // namespace sim
