// "playlist": the display's state and the playlist at the console; "add" and
// "rm" change the playlist.
#include <cstring>

#include "comms/monitor_commands.h"
#include "content/playlist_manager.h"
#include "content/schedule_manager.h"
#include "display/z5display.h"
#include "peripherals/peripheral.h"

namespace {
const char* const kModes[] = {"NORMAL", "STANDBY", "TEST_PATTERN",           "DEFRAG",
                              "BOOT",   "RESET",   "DIP_SWITCH_TEST_PATTERN"};

void PrintState() {
    mon_printf("\r\n");
    mon_printf("Display:\t%iX%i\r\n", int(g_Display.GetSignWidth()), int(g_Display.GetSignHeight()));
    mon_printf("Module:\t\t%i\r\n", int(g_Display.Driver().GetType()));
    uint8_t mode = g_Display.GetMode();
    mon_printf("Mode:\t\t%s\r\n", mode < sizeof kModes / sizeof kModes[0] ? kModes[mode] : "UNKNOWN");
    mon_printf("Schedule:\t%s\r\n", g_ScheduleManager.GetRunningSchedule());
    mon_printf("Message:\t%s Frame:\t%i\r\n", g_Display.GetCurrentMessageName(), int(g_Display.GetFrameCounter()));
    CLight& light = g_Peripheral.Light();
    mon_printf(light.GetMode() ? "Dimming:\tAUTO\t%i\r\n" : "Dimming:\tMANUAL\t%i\r\n", int(light.GetSignBrightness()));
    mon_printf(" Name                          ID   PR  NRT  OWN  OPT  FRQ  CNT\r\n");
    g_PlaylistManager.Lock();
    for (int i = 0; i < g_PlaylistManager.GetSize(); i++) {
        const CPlaylistEntry* e = g_PlaylistManager.Entry(i);
        if (!e) continue;
        mon_printf(" %-23s  %7ld  %3ld  %3ld  %3ld  %3ld  %3ld  %3ld\r\n", e->name, long(e->id), long(e->fill),
                   long(e->maxPlays), long(e->owner), long(e->flags), long(e->rotate), long(e->playCount));
    }
    g_PlaylistManager.Unlock();
}
}  // namespace

int Playlist(int argc, char* argv[]) {
    if (argc <= 1) {
        PrintState();
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "add") == 0) {
        mon_printf("add %s\r\n", argv[2]);
        const CPlaylistEntry fresh;
        uint8_t error = 0;
        g_PlaylistManager.InsertEntry(argv[2], fresh.flags, fresh.owner, fresh.fill, 1, 0, fresh.maxPlays, fresh.rotate,
                                      0, &error);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "rm") == 0) {
        if (std::strcmp(argv[2], "all") == 0) {
            g_PlaylistManager.RemoveAllEntries();
        } else {
            g_PlaylistManager.RemoveEntry(argv[2], 0, true);
            mon_printf("remove %s\r\n", argv[2]);
        }
        return 0;
    }
    return -2;
}
