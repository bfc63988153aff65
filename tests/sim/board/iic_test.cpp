// The IIC controller and the video input's devices behind it, driven at the
// register level with the sequences the display set-up uses: the set-up of
// the controller, a two-byte write of register and value, and a read that
// writes the register number, repeats the start and reads one byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hw/delay.h"
#include "hw/iic.h"
#include "hw/regs.h"
#include "sim_board.h"
#include "sim_kernel.h"
#include "tx_api.h"

namespace iic = hw::iic;

namespace {

// Bounds every wait, so a bit that sticks makes the test fail instead of hang.
constexpr int kPolls = 62500;

// The helpers are static and reach the controller only through its registers, so the captureless
// thread function of the last test can call them too.
class Iic : public ::testing::Test {
protected:
    // Polls `addr` until `bit` clears; false when it never does.
    static bool wait_clear(uint32_t addr, uint8_t bit) {
        // Each poll is a register access that costs simulated time, and that is what carries a
        // transfer forward while the loop runs.
        for (int i = 0; i < kPolls; i++)
            if (!(reg_read8(addr) & bit)) return true;
        return false;
    }

    // Returns with the last write still on the bus, so a caller that needs the controller idle has
    // to wait for kStatusBusy to clear.
    static void init() {
        reg_write8(iic::kSoftReset, iic::kSoftResetOn);
        reg_write8(iic::kSoftReset, iic::kSoftResetOff);
        for (uint32_t r : {iic::kMasterData, iic::kSlaveData, iic::kSlaveAddress, iic::kAddressHigh, iic::kOwnAddress,
                           iic::kOwnAddressHigh})
            reg_write8(r, 0);
        reg_write8(iic::kStatus, 0);
        reg_write8(iic::kStatus, iic::kStatusSetup);
        reg_write8(iic::kExtendedStatus, iic::kExtendedStatusSetup);
        reg_write8(iic::kClockDivider, iic::kClockDividerSetup);
        for (uint32_t r : {iic::kInterruptMask, iic::kTransferCount, iic::kSoftReset}) reg_write8(r, 0);
        // kModeSetup carries the flush bit, which clears itself; the mode therefore reads back
        // without it.
        for (uint8_t m : {iic::kModeSetup, uint8_t(0), iic::kModeSetup}) reg_write8(iic::kModeControl, m);
        reg_write8(iic::kControl, 0);
        reg_write8(iic::kSlaveAddress, iic::kUnknown38);
        // The first byte is the register number and the other two are values: a device that
        // answers stores 0 in 0x20 and 0 in 0x21.
        for (uint8_t b : {0x20, 0x00, 0x00}) reg_write8(iic::kMasterData, b);
        reg_write8(iic::kControl, iic::kControlWrite3);
    }

    // Steps 1 and 2 of a transfer: the controller idle, its buffer flushed,
    // the device addressed.
    static bool prepare(uint8_t device) {
        // False comes only from a bus that stays busy; the two later waits are not checked. The
        // busy wait comes first because the flush and the new address must not disturb a transfer
        // still running.
        reg_write8(iic::kStatus, 0);
        reg_write8(iic::kStatus, iic::kStatusTransfer);
        if (!wait_clear(iic::kStatus, iic::kStatusBusy)) return false;
        // Drops bytes that a refused transfer left behind, which would otherwise go out ahead of
        // the new ones. The read and OR keep the other mode bits, kModeFast among them.
        reg_write8(iic::kModeControl, reg_read8(iic::kModeControl) | iic::kModeFlush);
        wait_clear(iic::kModeControl, iic::kModeFlush);
        reg_write8(iic::kSlaveAddress, device);
        wait_clear(iic::kStatus, iic::kStatusWait);
        return true;
    }

    // Returns 0 once the transfer has ended, even if the device refused it, and 1 when the
    // controller never finished. Callers learn of a refusal from errors().
    static int write_byte(uint8_t device, uint8_t reg, uint8_t value) {
        if (!prepare(device)) return 1;
        reg_write8(iic::kMasterData, reg);
        reg_write8(iic::kMasterData, value);
        reg_write8(iic::kControl, iic::kControlWrite2);
        return wait_clear(iic::kControl, iic::kControlPending) ? 0 : 1;
    }

    // Hands back whatever the buffer yields, without looking at the error bits. If the register
    // number was refused, that number is still there and is returned; if only the read was
    // refused, the buffer is empty and gives 0.
    static int read_byte(uint8_t device, uint8_t reg) {
        if (!prepare(device)) return 1;
        reg_write8(iic::kMasterData, reg);
        // Ends without a stop, so the device keeps the register number as its pointer for the read
        // that follows.
        reg_write8(iic::kControl, iic::kControlWrite1RepeatedStart);
        wait_clear(iic::kControl, iic::kControlPending);
        reg_write8(iic::kControl, iic::kControlRead1);
        wait_clear(iic::kControl, iic::kControlPending);
        // Reading the data register takes the byte out of the buffer, which also lets kStatusWait
        // clear.
        return reg_read8(iic::kMasterData);
    }

    // Masks out the bus state, which shares this register with the error bits.
    static uint8_t errors() { return reg_read8(iic::kExtendedStatus) & iic::kExtErrors; }
    // Error bits clear where ones are written; kStatusError in the status register goes with them.
    static void clear_errors() { reg_write8(iic::kExtendedStatus, iic::kExtendedStatusSetup); }
    // The EEPROM's write time as the set-up waits it out.
    static void eeprom_wait() { spin_delay(500000); }

    // The controller set up, its write to 0x38 (where nothing answers) over.
    void SetUp() override {
        // With no device at 0x38 this write is refused, so its error bits are cleared below and
        // each test starts with errors() at 0.
        init();
        ASSERT_TRUE(wait_clear(iic::kStatus, iic::kStatusBusy));
        clear_errors();
    }
    // Built before SetUp runs, and anew for each test, so no device contents or refusals carry
    // over.
    sim::Board board_;
};

TEST_F(Iic, SetUpLeavesTheControllerIdleAndSendsThreeBytesToTheDeviceAt38) {
    sim::IicRegisters unknown(256);
    // SetUp's own write found nobody here; init() is run again so that this time a device takes
    // the bytes.
    board_.iic_bus().attach(iic::device_address(iic::kUnknown38), &unknown);
    init();
    EXPECT_EQ(reg_read8(iic::kClockDivider), iic::kClockDividerSetup);
    EXPECT_EQ(reg_read8(iic::kModeControl), iic::kModeSetup & ~iic::kModeFlush) << "the flush bit clears itself";
    EXPECT_TRUE(reg_read8(iic::kStatus) & iic::kStatusBusy) << "the set-up does not wait for its write";
    EXPECT_EQ(reg_read8(iic::kExtendedStatus) & iic::kExtBusStateMask, iic::kExtBusMaster);
    ASSERT_TRUE(wait_clear(iic::kStatus, iic::kStatusBusy));
    // The pointer moves on after each value, so 0x20, 0, 0 gives two register writes and not
    // three.
    EXPECT_EQ(unknown.writes(), (std::vector<std::pair<uint8_t, uint8_t>>{{0x20, 0}, {0x21, 0}}));
    uint8_t s = reg_read8(iic::kStatus);
    EXPECT_EQ(s & (iic::kStatusStopComplete | iic::kStatusInterrupt | iic::kStatusError | iic::kStatusWait),
              iic::kStatusStopComplete | iic::kStatusInterrupt);
    EXPECT_EQ(reg_read8(iic::kExtendedStatus) & iic::kExtBusStateMask, iic::kExtBusFree);
    // Counts data bytes, the register number included but not the address byte.
    EXPECT_EQ(reg_read8(iic::kTransferCount), 3);
    reg_write8(iic::kStatus, iic::kStatusSetup);
    EXPECT_FALSE(reg_read8(iic::kStatus) & (iic::kStatusStopComplete | iic::kStatusInterrupt)) << "written ones clear";
}

// SetUp has cleared the errors of its own refused write, so those seen here come from this second
// init().
TEST_F(Iic, NobodyAt38TheSetUpWriteEndsRefusedWithItsBytesLeft) {
    init();
    ASSERT_TRUE(wait_clear(iic::kStatus, iic::kStatusBusy));
    EXPECT_TRUE(reg_read8(iic::kStatus) & iic::kStatusError);
    EXPECT_EQ(errors(), iic::kExtAborted | iic::kExtIncomplete);
    EXPECT_TRUE(reg_read8(iic::kStatus) & iic::kStatusWait) << "the three bytes stay in the buffer";
    clear_errors();
    EXPECT_FALSE(reg_read8(iic::kStatus) & iic::kStatusError);
    EXPECT_EQ(write_byte(iic::kDviReceiver, 1, 0x69), 0) << "the next transfer flushes them and goes out";
    EXPECT_EQ(board_.dvi_receiver().reg(1), 0x69);
}

// Each device takes a register write and reads it back; the EEPROM only
// after its write time.
TEST_F(Iic, EachDeviceTakesARegisterAndReadsItBack) {
    struct Case {
        uint8_t device, reg, value;
        sim::IicTarget* target;
    } cases[] = {
        {iic::kDviReceiver, 38, 0xFF, &board_.dvi_receiver()},
        {iic::kClockGenerator, 8, 0x5A, &board_.clock_generator()},
        {iic::kVideoDecoder, 0xC4, 0x01, &board_.video_decoder()},
        {iic::kEdidEeprom, 127, 0x3C, &board_.edid_eeprom()},
    };
    for (const Case& c : cases) {
        // The cast makes the trace print a number; a uint8_t would print as a character.
        SCOPED_TRACE(int(c.device));
        EXPECT_EQ(board_.iic_bus().target(iic::device_address(c.device)), c.target);
        EXPECT_EQ(write_byte(c.device, c.reg, c.value), 0);
        // Without this wait the EEPROM would refuse the read, and read_byte would return the
        // register number 127 instead of 0x3C.
        if (c.device == iic::kEdidEeprom) eeprom_wait();
        EXPECT_EQ(read_byte(c.device, c.reg), c.value);
        EXPECT_EQ(errors(), 0);
        EXPECT_FALSE(reg_read8(iic::kStatus) & iic::kStatusWait) << "the byte read was taken";
    }
    // The register number sent by read_byte sets the pointer but is not recorded as a write, so
    // one entry remains.
    EXPECT_EQ(board_.dvi_receiver().writes(), (std::vector<std::pair<uint8_t, uint8_t>>{{38, 0xFF}}));
    EXPECT_EQ(board_.clock_generator().reg(8), 0x5A);
    EXPECT_EQ(board_.video_decoder().reg(0xC4), 0x01);
    EXPECT_EQ(board_.edid_eeprom().contents()[127], 0x3C);
    EXPECT_EQ(board_.edid_eeprom().bytes_written(), 1u);
}

// 0xFF sets the pointer, 0x11 lands in register 255, and the pointer then wraps so that 0x22 lands
// in register 0.
TEST_F(Iic, RegistersFollowOnFromThePointerAndWrap) {
    ASSERT_TRUE(prepare(iic::kDviReceiver));
    for (uint8_t b : {0xFF, 0x11, 0x22}) reg_write8(iic::kMasterData, b);
    reg_write8(iic::kControl, iic::kControlWrite3);
    ASSERT_TRUE(wait_clear(iic::kControl, iic::kControlPending));
    EXPECT_EQ(board_.dvi_receiver().reg(0xFF), 0x11);
    EXPECT_EQ(board_.dvi_receiver().reg(0), 0x22);
}

// A transfer takes its bit times on the bus: start, nine bits a byte, stop.
TEST_F(Iic, TransfersTakeTheirBitTimes) {
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast);
        uint8_t mode = iic::kModeSetup & ~iic::kModeFlush;
        // Set before prepare(), whose flush keeps the fast bit.
        reg_write8(iic::kModeControl, fast ? mode | iic::kModeFast : mode);
        ASSERT_TRUE(prepare(iic::kClockGenerator));
        reg_write8(iic::kMasterData, 0);
        reg_write8(iic::kMasterData, 1);
        // Taken after prepare(), so that its polls do not count towards the transfer.
        uint64_t t0 = sim::now_ns();
        reg_write8(iic::kControl, iic::kControlWrite2);
        EXPECT_TRUE(reg_read8(iic::kControl) & iic::kControlPending);
        ASSERT_TRUE(wait_clear(iic::kControl, iic::kControlPending));
        uint64_t bit = fast ? iic::kFastBitNs : iic::kBitNs;
        uint64_t took = sim::now_ns() - t0;
        // Start 1, three bytes (address, register, value) of 9 bits each make 27, stop 1: 29 bit
        // times.
        EXPECT_GE(took, 29 * bit);
        EXPECT_LT(took, 29 * bit + 1000) << "polls cost a register access each";
    }
}

// A refused byte ends the transfer with a stop and the error bits; the
// device does not take it, and the refusal strikes once.
TEST_F(Iic, ARefusedByteEndsTheTransferOnce) {
    struct Case {
        unsigned after;  // 0: the address byte, 1: the register number, 2: the value
        unsigned moved;
        uint8_t reg_after;  // register 7 once the transfer ended
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}};
    sim::DviReceiver& dvi = board_.dvi_receiver();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        // Wipes the 0x21 and the record of writes left by the previous case; the checks for 0 and
        // for no writes depend on it.
        dvi.reset();
        clear_errors();
        dvi.refuse_byte(c.after);
        EXPECT_EQ(write_byte(iic::kDviReceiver, 7, 0x21), 0) << "the driver sees the transfer end, not the refusal";
        EXPECT_TRUE(reg_read8(iic::kStatus) & iic::kStatusError);
        EXPECT_EQ(errors(), iic::kExtAborted | iic::kExtIncomplete);
        EXPECT_TRUE(reg_read8(iic::kStatus) & iic::kStatusStopComplete);
        EXPECT_EQ(reg_read8(iic::kTransferCount), c.moved);
        EXPECT_EQ(dvi.reg(7), c.reg_after);
        EXPECT_TRUE(dvi.writes().empty());
        clear_errors();
        // The same write again, with nothing re-armed, shows that the refusal was used up.
        EXPECT_EQ(write_byte(iic::kDviReceiver, 7, 0x21), 0);
        EXPECT_EQ(errors(), 0);
        EXPECT_EQ(dvi.reg(7), 0x21);
    }
}

// Reads from a device that is not there leave the register number in the
// buffer: the driver reads that back.
TEST_F(Iic, AMissingDeviceReadsBackWhatStayedInTheBuffer) {
    // Attaching a null target takes the board's EEPROM off the bus.
    board_.iic_bus().attach(iic::device_address(iic::kEdidEeprom), nullptr);
    for (uint8_t address : {0, 5, 126}) {
        clear_errors();
        // Both halves of the read are refused, so the data register still yields the number that
        // was never sent. Only errors() tells this from a real byte.
        EXPECT_EQ(read_byte(iic::kEdidEeprom, address), address);
        EXPECT_EQ(errors(), iic::kExtAborted | iic::kExtIncomplete);
    }
}

// Bytes are counted from 0 across the whole exchange: address, register number, then the address
// sent again after the repeated start.
TEST_F(Iic, AReadsRefusedAddressAfterTheRepeatedStartReadsNothing) {
    board_.edid_eeprom().refuse_byte(2);  // the address byte after the repeated start
    uint8_t block[iic::kEdidSize];
    // Register 9 holds 10, which differs from both the register number and the 0 of an empty
    // buffer, so the three outcomes can be told apart.
    for (unsigned i = 0; i < iic::kEdidSize; i++) block[i] = uint8_t(i + 1);
    board_.edid_eeprom().load(block, sizeof block);
    EXPECT_EQ(read_byte(iic::kEdidEeprom, 9), 0) << "empty buffer";
    EXPECT_EQ(errors(), iic::kExtAborted | iic::kExtIncomplete);
    clear_errors();
    EXPECT_EQ(read_byte(iic::kEdidEeprom, 9), 10);
}

// The write ends on the bus at once, but the device stays off it until its write time is over; a
// read in between fails like one from a missing device.
TEST_F(Iic, EepromAnswersNoAddressDuringItsWriteTime) {
    sim::EdidEeprom& e = board_.edid_eeprom();
    EXPECT_EQ(e.contents(), std::vector<uint8_t>(iic::kEdidSize, 0xFF)) << "erased";
    EXPECT_EQ(write_byte(iic::kEdidEeprom, 4, 0x80), 0);
    EXPECT_TRUE(e.writing());
    EXPECT_EQ(read_byte(iic::kEdidEeprom, 4), 4) << "refused: the register number stays";
    EXPECT_EQ(errors(), iic::kExtAborted | iic::kExtIncomplete);
    clear_errors();
    eeprom_wait();
    EXPECT_FALSE(e.writing());
    EXPECT_EQ(read_byte(iic::kEdidEeprom, 4), 0x80);
    EXPECT_EQ(errors(), 0);
    EXPECT_EQ(e.bytes_written(), 1u);
    // The contents outlive the restart while the count of bytes written starts again from 0.
    board_.restart();
    EXPECT_EQ(e.contents()[4], 0x80) << "kept across a restart";
    EXPECT_EQ(e.bytes_written(), 0u);
}

TEST_F(Iic, EepromWritesWrapInTheirPageAndReadsWrapAtTheEnd) {
    ASSERT_TRUE(prepare(iic::kEdidEeprom));
    // Pages are 8 bytes: 15 is the last of page 8 to 15, so 0xA1 goes to 15, 0xA2 to 8, and 16
    // stays erased.
    for (uint8_t b : {15, 0xA1, 0xA2}) reg_write8(iic::kMasterData, b);
    reg_write8(iic::kControl, iic::kControlWrite3);
    ASSERT_TRUE(wait_clear(iic::kControl, iic::kControlPending));
    eeprom_wait();
    EXPECT_EQ(board_.edid_eeprom().contents()[15], 0xA1);
    EXPECT_EQ(board_.edid_eeprom().contents()[8], 0xA2) << "15 wraps to the page's first byte";
    EXPECT_EQ(board_.edid_eeprom().contents()[16], 0xFF);

    sim::EdidEeprom large(256);
    std::vector<uint8_t> fill(300);
    // Gives byte 255 the value 0xA5 and byte 0 the value 0x5A, so the last byte and the wrapped
    // one cannot be confused.
    for (size_t i = 0; i < fill.size(); i++) fill[i] = uint8_t(i ^ 0x5A);
    large.load(fill.data(), fill.size());
    board_.iic_bus().attach(iic::device_address(iic::kEdidEeprom), &large);
    EXPECT_EQ(read_byte(iic::kEdidEeprom, 255), 255 ^ 0x5A);
    // Needs no prepare(): the device address is still set and the previous read emptied the
    // buffer.
    reg_write8(iic::kControl, iic::kControlRead1);  // on from the pointer
    ASSERT_TRUE(wait_clear(iic::kControl, iic::kControlPending));
    EXPECT_EQ(reg_read8(iic::kMasterData), 0x5A) << "wrapped to 0";
}

TEST_F(Iic, DecoderStatusIsTheDecodersOwn) {
    sim::VideoDecoder& d = board_.video_decoder();
    d.set_busy(true);
    EXPECT_EQ(read_byte(iic::kVideoDecoder, iic::kDecoderStatus) & iic::kDecoderBusy, iic::kDecoderBusy);
    EXPECT_EQ(write_byte(iic::kVideoDecoder, iic::kDecoderStatus, 0), 0);
    EXPECT_EQ(d.reg(iic::kDecoderStatus), iic::kDecoderBusy) << "writes leave it";
    // Simulated time passes only as the reads below use it, so the loop itself brings the decoder
    // to the moment when busy drops. The limit of 100 stops it if that never happens.
    sim::schedule_in(1'000'000, [&d] { d.set_busy(false); });
    int polls = 0;
    while (read_byte(iic::kVideoDecoder, iic::kDecoderStatus) & iic::kDecoderBusy) ASSERT_LT(++polls, 100);
    // At least one read must have seen the decoder busy, or the loop proved nothing.
    EXPECT_GT(polls, 0);
}

TEST_F(Iic, SoftResetStopsATransferAndEmptiesTheController) {
    init();  // its write to 0x38 under way
    // Puts one more byte in the buffer, so the reset has both a running transfer and waiting data
    // to discard.
    reg_write8(iic::kMasterData, 0x77);
    reg_write8(iic::kSoftReset, iic::kSoftResetOn);
    EXPECT_EQ(reg_read8(iic::kStatus), 0);
    EXPECT_EQ(reg_read8(iic::kExtendedStatus), iic::kExtBusFree);
    reg_write8(iic::kControl, iic::kControlWrite2);
    EXPECT_FALSE(reg_read8(iic::kControl) & iic::kControlPending) << "held in reset";
    reg_write8(iic::kSoftReset, iic::kSoftResetOff);
    EXPECT_EQ(write_byte(iic::kClockGenerator, 2, 0x18), 0);
    EXPECT_EQ(board_.clock_generator().reg(2), 0x18);
    // The start attempted while in reset is not counted.
    EXPECT_EQ(board_.iic().transfers(), 3u) << "the set-up's twice, then the write";
}

// A chained transfer goes on in the same direction without a new start;
// a halt ends the one under way with a stop.
TEST_F(Iic, AChainGoesOnAndAHaltStops) {
    sim::ClockGenerator& clock = board_.clock_generator();
    ASSERT_TRUE(prepare(iic::kClockGenerator));
    reg_write8(iic::kMasterData, 3);
    // With the count field at 0 one byte goes out, and the chain bit leaves the bus held after it.
    reg_write8(iic::kControl, iic::kControlChain | iic::kControlPending);
    ASSERT_TRUE(wait_clear(iic::kControl, iic::kControlPending));
    EXPECT_EQ(reg_read8(iic::kExtendedStatus) & iic::kExtBusStateMask, iic::kExtBusMaster) << "no stop: held";
    reg_write8(iic::kMasterData, 0x03);
    // No chain bit this time, so a stop follows. With no new start in between, the device takes
    // this byte as the value for register 3.
    reg_write8(iic::kControl, iic::kControlPending);
    ASSERT_TRUE(wait_clear(iic::kControl, iic::kControlPending));
    EXPECT_EQ(clock.writes(), (std::vector<std::pair<uint8_t, uint8_t>>{{3, 0x03}})) << "the pointer, then its value";
    EXPECT_EQ(errors(), 0);

    ASSERT_TRUE(prepare(iic::kClockGenerator));
    for (uint8_t b : {4, 0x11, 0x22, 0x33}) reg_write8(iic::kMasterData, b);
    EXPECT_TRUE(reg_read8(iic::kStatus) & iic::kStatusBufferFull);
    // The count field is one less than the number of bytes: 3 for the four that fill the buffer.
    reg_write8(iic::kControl, 3 << iic::kControlCountShift | iic::kControlPending);
    // Start and three bytes take 1 + 27 = 28 bit times, so at 30 the halt falls inside the byte
    // 0x22, which the device never stores.
    sim::charge_busy(30 * iic::kBitNs);  // the address, the pointer and one value
    reg_write8(iic::kControl, iic::kControlHalt);
    ASSERT_TRUE(wait_clear(iic::kStatus, iic::kStatusBusy));
    // Incomplete without aborted: the controller was told to stop, and no byte was refused.
    EXPECT_EQ(errors(), iic::kExtIncomplete);
    EXPECT_TRUE(reg_read8(iic::kStatus) & iic::kStatusStopComplete);
    // One write from the chained transfer above and one, 0x11 to register 4, from the halted one.
    EXPECT_EQ(clock.writes().size(), 2u);
    EXPECT_EQ(clock.reg(4), 0x11);
    EXPECT_EQ(clock.reg(5), 0);
}

// The same transfers from a kernel thread, as the display set-up makes
// them: the controller's timing and the EEPROM's write time are taken at the
// thread's polls and busy waits.
TX_THREAD g_thread;
alignas(8) unsigned char g_stack[65536];
// No byte reads as -1, so this value means that the thread never got as far as its read.
int g_read_back = -1;

TEST_F(Iic, TransfersRunFromAKernelThread) {
    g_read_back = -1;
    // The thread and its result are globals because the lambdas become plain function pointers and
    // cannot capture; both are reset so that a repeated run starts afresh.
    g_thread = TX_THREAD{};
    sim::KernelOptions o;
    o.application_define = [](void*) {
        tx_thread_create(
            &g_thread, const_cast<CHAR*>("iic"),
            [](ULONG) {
                // Leaves g_read_back at -1, which fails the check after shutdown.
                if (write_byte(iic::kEdidEeprom, 0x10, 0x42) != 0) return;
                eeprom_wait();
                g_read_back = read_byte(iic::kEdidEeprom, 0x10);
            },
            0, g_stack, sizeof g_stack, 5, 5, TX_NO_TIME_SLICE, TX_AUTO_START);
    };
    sim::kernel_boot(o);
    // The write, the EEPROM's write time and the read must all fit in these ticks, since the
    // kernel is shut down straight after.
    sim::run_ticks(10);
    sim::kernel_shutdown();
    EXPECT_EQ(g_read_back, 0x42);
    EXPECT_EQ(board_.edid_eeprom().contents()[0x10], 0x42);
    EXPECT_EQ(errors(), 0);
}

}  // namespace
