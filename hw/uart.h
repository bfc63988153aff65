// The processor's two 16550-style UARTs: 8-bit registers at a base address
// each, a 16-byte FIFO each way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hw::uart {

constexpr uint32_t kUart0Base = 0xEF600300;
constexpr uint32_t kUart1Base = 0xEF600400;
constexpr uint32_t kSize = 8;

// Register offsets; the divisor latch (DLL, DLM) shares 0 and 1 while
// LCR's DLAB bit is set.
constexpr uint32_t kRbr = 0, kThr = 0, kDll = 0;
constexpr uint32_t kIer = 1, kDlm = 1;
constexpr uint32_t kIir = 2, kFcr = 2;
constexpr uint32_t kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7;

// Interrupt enable.
constexpr uint8_t kIerThre = 0x02;

// Interrupt identification: bit 0 set means nothing pending; otherwise the
// low four bits identify the cause (the upper bits show the FIFOs are on).
constexpr uint8_t kIirNone = 0x01;
constexpr uint8_t kIirIdMask = 0x0F;
constexpr uint8_t kIirLineStatus = 0x06;
constexpr uint8_t kIirRxData = 0x04;
constexpr uint8_t kIirCharTimeout = 0x0C;
constexpr uint8_t kIirThre = 0x02;
constexpr uint8_t kIirModemStatus = 0x00;

constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kMcrRts = 0x02;

// Line status.
constexpr uint8_t kLsrDr = 0x01;    // data ready
constexpr uint8_t kLsrOe = 0x02;    // overrun
constexpr uint8_t kLsrThre = 0x20;  // transmit holding register empty
constexpr uint8_t kLsrTemt = 0x40;  // transmitter empty: the last bit is out

// Modem status inputs.
constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80;

// Input clock of the baud generator: divisor 1 gives 115,200 baud.
constexpr uint32_t kClockHz = 1'843'200;
constexpr size_t kFifoDepth = 16;

}  // namespace hw::uart
