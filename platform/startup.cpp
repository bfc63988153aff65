// Application start: the kernel's start hook prepares what every subsystem
// needs, binds the boot monitor and starts the system management task.
#include <cstdio>

#include "comms/console_commands.h"
#include "content/playlist_manager.h"
#include "content/schedule_manager.h"
#include "net/z5enet.h"
#include "platform/buffers.h"
#include "platform/carried_images.h"
#include "platform/dma_channel1.h"
#include "platform/flash_time.h"
#include "platform/monitor.h"
#include "platform/system_manager.h"
#include "tx_api.h"
#include "xml/doc_names.h"

namespace {
constexpr ULONG kBytePoolSize = 1056840;
constexpr int kWatchdogOff = 0;
constexpr int kWatchdogOn = 255;
constexpr int kRestart = 1;  // a new boot monitor was programmed
}  // namespace

// The kernel calls this once before it runs a thread, so the objects made here exist before a task
// can use them.
extern "C" void tx_application_define(void* first_free) {
    tx_byte_pool_create(&g_BytePool, const_cast<CHAR*>("byte pool 0"), first_free, kBytePoolSize);
    // Created ahead of monConnect and the monitor calls that follow it.
    tx_mutex_create(&g_MonitorMutex, const_cast<CHAR*>("MicromonitorMutex"), TX_NO_INHERIT);
    monConnect();
    mon_addcommand(FirmwareCommandTable());
    tx_mutex_create(&g_PlaylistManager.Mutex(), const_cast<CHAR*>("PlaylistManagerMutex"), TX_NO_INHERIT);
    tx_mutex_create(&g_ScheduleManager.Mutex(), const_cast<CHAR*>("ScheduleManagerMutex"), TX_NO_INHERIT);
    tx_mutex_create(&g_Enet.DnsMutex(), const_cast<CHAR*>("DNS Mutex"), TX_NO_INHERIT);
    InitBuffers();
    tx_mutex_create(&g_DmaChannel1Mutex, const_cast<CHAR*>("DMA1 Mutex"), TX_NO_INHERIT);

    // The watchdog is off while the boot monitor may be programmed, as nothing here kicks it
    // during that call. A true result restarts the board at once; otherwise the watchdog is turned
    // back on.
    mon_enawatchdog(kWatchdogOff);
    if (program_bootloader()) mon_restart(kRestart);
    mon_enawatchdog(kWatchdogOn);

    // The two functions travel as long values, so a pointer must fit in a long.
    mon_tfsctrl(mon::kCtrlTime, reinterpret_cast<long>(&FlashTimeSource), reinterpret_cast<long>(&FlashTimeFormat));
    mon_watchdog();

    std::snprintf(g_sBootString, sizeof g_sBootString, "Executing %s", docname::kFirmwarePart);
    fw::puts(g_sBootString);

    // Last, because the task it creates uses the mutexes and buffers set up above.
    g_SystemManager.Initialize();
}
