// "playlist": the display's state and the playlist at the console; "add" and
// "rm" change the playlist. The playlist and schedule are reached through the
// command outlets.
#include <cstring>

#include "comms/command_outlets.h"
#include "comms/monitor_commands.h"
#include "display/z5display.h"
#include "peripherals/peripheral.h"

namespace {
// Indexed by the value of GetMode(), so the order must follow the mode numbers: 0 prints NORMAL, 3
// prints DEFRAG, 6 the DIP switch pattern.
const char* const kModes[] = {"NORMAL", "STANDBY", "TEST_PATTERN",           "DEFRAG",
                              "BOOT",   "RESET",   "DIP_SWITCH_TEST_PATTERN"};

// ListPlaylist calls this with each row it lists. The widths belong to the heading in PrintState
// and must change with it: fill stands under PR, maxPlays under NRT, rotate under FRQ. A name
// longer than 23 characters is not cut but pushes its columns right.
void PrintRow(const PlaylistRow& e) {
    mon_printf(" %-23s  %7ld  %3ld  %3ld  %3ld  %3ld  %3ld  %3ld\r\n", e.name, e.id, e.fill, e.maxPlays, e.owner,
               e.flags, e.rotate, e.playCount);
}

void PrintState(CCommandOutlets& outlets) {
    mon_printf("\r\n");
    mon_printf("Display:\t%iX%i\r\n", int(g_Display.GetSignWidth()), int(g_Display.GetSignHeight()));
    mon_printf("Module:\t\t%i\r\n", int(g_Display.Driver().GetType()));
    uint8_t mode = g_Display.GetMode();
    // A mode past the table, from 7 up, prints UNKNOWN instead of reading beyond the array.
    mon_printf("Mode:\t\t%s\r\n", mode < sizeof kModes / sizeof kModes[0] ? kModes[mode] : "UNKNOWN");
    mon_printf("Schedule:\t%s\r\n", outlets.RunningSchedule());
    mon_printf("Message:\t%s Frame:\t%i\r\n", g_Display.GetCurrentMessageName(), int(g_Display.GetFrameCounter()));
    CLight& light = g_Peripheral.Light();
    mon_printf(light.GetMode() ? "Dimming:\tAUTO\t%i\r\n" : "Dimming:\tMANUAL\t%i\r\n", int(light.GetSignBrightness()));
    mon_printf(" Name                          ID   PR  NRT  OWN  OPT  FRQ  CNT\r\n");
    outlets.ListPlaylist(PrintRow);
}
}  // namespace

// argv[0] is the command name, so argc is 1 when nothing follows it and the state is printed. The
// outlets are dereferenced at once, so the resolver must not return null.
int Playlist(int argc, char* argv[]) {
    CCommandOutlets& outlets = *ResolveCommandOutlets(nullptr);
    if (argc <= 1) {
        PrintState(outlets);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "add") == 0) {
        mon_printf("add %s\r\n", argv[2]);
        outlets.AddPlaylistEntry(argv[2]);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "rm") == 0) {
        // "all" is taken as a keyword before any name is compared.
        if (std::strcmp(argv[2], "all") == 0) {
            outlets.ClearPlaylist();
        } else {
            outlets.RemovePlaylistEntries(argv[2]);
            mon_printf("remove %s\r\n", argv[2]);
        }
        return 0;
    }
    // Reached by an unknown word, and by "add" or "rm" without a name, where argc is only 2.
    return -2;
}
