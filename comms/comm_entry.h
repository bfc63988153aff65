// One configured communication port.
#pragma once

#include <cstdint>

struct CCommEntry {
    uint8_t type = 0;      // 0 none, 1 direct, 2 TCP/IP, 3 modem, 4 UDP/IP
    uint16_t num = 0;      // serial port number (1, 2) or TCP/UDP port
    uint8_t protocol = 0;  // 1 Plr, 2 RTD, 3 LVM, 4 DQ, 5 debug, 6 DD, 0 other
    uint32_t baud = 0;     // serial ports; 1 marks a rate that was refused
    uint8_t flag = 0;      // carried with the entry; nothing reads it
};
