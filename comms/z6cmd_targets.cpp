// The debug command's callees on the board: the SD card driver and file
// system, and the display output driver's diagnostics objects.
#include "comms/z6cmd.h"
#include "diagnostics/drivers/diagnostics_2x14.h"
#include "display/z5display.h"
#include "platform/sd/file_system_sd.h"
#include "platform/sd/sd_card.h"
#include "platform/sd/sd_card_debug.h"
#include "platform/sd/sd_card_format.h"

#include <cstring>

namespace {
// Asks the file system object for its context on each call, so the raw card commands and the file
// system work on the same card state.
SD_CARD_CONTEXT* Card() { return g_FileSystem_SD.CardContext(); }
bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
}  // namespace

// Sets up the card alone, whereas SdFxInit runs the Init of the file system object.
void CZ6Targets::SdInit() { sd_card_init(Card()); }
void CZ6Targets::SdFxInit() { g_FileSystem_SD.Init(); }
void CZ6Targets::SdWriteSector(uint32_t sector, uint32_t value, uint32_t mode) {
    sd_debug_prompt_write_sector(Card(), sector, value, mode);
}
void CZ6Targets::SdReadSector(uint32_t sector) { sd_debug_prompt_read_sector(Card(), sector); }
// The ready flag is copied out, handed to the format by address and then stored back. The last
// step matters: the format can change only the local copy, and without the store the file system
// would go on with the flag it had before.
void CZ6Targets::SdFormat() {
    bool ready = g_FileSystem_SD.CardReadyFlag();
    sd_card_format(Card(), &ready);
    g_FileSystem_SD.SetCardReady(ready);
}
void CZ6Targets::SdRegisters() { sd_debug_prompt_dump_registers(Card()); }
void CZ6Targets::SdProtect(bool on) {
    if (on)
        sd_debug_prompt_write_protect(Card());
    else
        sd_debug_prompt_write_unprotect(Card());
}
// Unlike its neighbours this passes no card context; the two words go through unchanged.
void CZ6Targets::SdCmd(uint32_t cmd1, uint32_t cmd2) { sd_debug_prompt_send_cmd(cmd1, cmd2); }
// The worker is driven by a ThreadX timer, so starting and stopping it means activating and
// deactivating that timer. The returned status is dropped: activating a timer that is already
// active reports an error and changes nothing.
void CZ6Targets::SdWorker(bool start) {
    if (start)
        tx_timer_activate(g_FileSystem_SD.WorkerTimer());
    else
        tx_timer_deactivate(g_FileSystem_SD.WorkerTimer());
}
void CZ6Targets::SdSetDelete(bool on) { g_FileSystem_SD.SetDeleteFlag(on ? 1 : 0); }
void CZ6Targets::SdReset() { sd_card_reset_logic(); }
uint32_t CZ6Targets::SdCardStatus() { return sd_card_get_card_status(Card()); }

// Maps the name to the file system call and returns that call's status. The names must match those
// Sd passes on; another name gives FS_SD_NOT_SUPPORTED without touching the file system.
unsigned CZ6Targets::SdOp(const char* name) {
    CFileSystem_SD& fs = g_FileSystem_SD;
    if (Is(name, "ls")) return fs.ls();
    if (Is(name, "pwd")) return fs.pwd();
    if (Is(name, "free")) return fs.media_free();
    if (Is(name, "fsck")) return fs.media_fsck();
    if (Is(name, "open")) return fs.media_open();
    if (Is(name, "close")) return fs.media_close();
    return FS_SD_NOT_SUPPORTED;
}
unsigned CZ6Targets::SdOp1(const char* name, const char* x) {
    CFileSystem_SD& fs = g_FileSystem_SD;
    // The name is passed as an argument to "%s", not as the format itself, so a file called
    // "a%d.txt" is removed under exactly that name.
    if (Is(name, "rm")) return fs.rm("%s", x);
    if (Is(name, "cd")) return fs.cd(x);
    if (Is(name, "mkdir")) return fs.mkdir(x);
    if (Is(name, "rmdir")) return fs.rmdir(x);
    if (Is(name, "cat")) return fs.cat(x);
    return FS_SD_NOT_SUPPORTED;
}
// A nonzero result is what Sd reports: "files differ" for cmp, "failure" for the other three.
unsigned CZ6Targets::SdOp2(const char* name, const char* x, const char* y) {
    CFileSystem_SD& fs = g_FileSystem_SD;
    if (Is(name, "rename")) return fs.rename(x, y);
    // Here the second name goes through "%s", for the same reason as in rm; mv and cmp below
    // follow the same pattern, while rename takes both names plainly.
    if (Is(name, "cp")) return fs.cp(x, "%s", y);
    if (Is(name, "mv")) return fs.mv(x, "%s", y);
    if (Is(name, "cmp")) return fs.cmp(x, "%s", y);
    return FS_SD_NOT_SUPPORTED;
}

// Read from the display driver on each call, so the av4 group appears or disappears with the
// driver's current answer.
bool CZ6Targets::DisplayLinkPresent() { return g_Display.Driver().Arvane4_ID_Enable(); }
void CZ6Targets::SendGammaTableFile(const char* file, uint8_t verbosity) {
    g_Display.Driver().Diagnostics().SendGammaTableFile(file, verbosity);
}
void CZ6Targets::SendGammaTableArray(float gamma, uint8_t verbosity) {
    g_Display.Driver().Diagnostics().SendGammaTable(gamma, verbosity);
}
void CZ6Targets::SendTranslationTable(const char* file, uint8_t verbosity) {
    g_Display.Driver().Diagnostics().SendTranslationTable(file, verbosity);
}
void CZ6Targets::SendBootloaderFrames(const char* file, uint8_t verbosity) {
    g_Display.Driver().Diagnostics().SendBootloaderFrames(file, verbosity);
}
void CZ6Targets::SetDiagNodeType(uint8_t type) { g_Display.Driver().Diagnostics().SetBootloadNodeType(type); }
void CZ6Targets::DisplayConfig() { g_Display.Driver().Diagnostics().DisplayTranslationConfig(); }
namespace {
// May return null, so each caller tests the pointer inside its if. Without the object, a module
// test command ends silently and Z6Run still returns 0.
CDiagnostics_2x14* ModuleTests() { return g_Display.Driver().Diagnostics().ModuleTests(); }
}  // namespace
void CZ6Targets::GetModuleTest(uint8_t module, uint8_t face, uint8_t test) {
    if (CDiagnostics_2x14* m = ModuleTests()) m->GetModule_Test(module, face, test);
}
void CZ6Targets::GetModuleLOD(uint8_t module, uint8_t face, uint8_t line, uint8_t count) {
    if (CDiagnostics_2x14* m = ModuleTests()) m->GetModule_LOD(module, face, line, count);
}
void CZ6Targets::GetModuleData(uint16_t start, uint16_t stop) {
    // Static, so the pixel buffer does not take room on the calling thread's stack. It is shared
    // by all calls, so two threads must not run this at once, and it keeps its contents until the
    // next call.
    static Display_Pixels pixels;
    if (CDiagnostics_2x14* m = ModuleTests()) m->GetModule_Data(start, stop, &pixels);
}
void CZ6Targets::SelectivePixelTest(uint8_t module, uint8_t test) {
    if (CDiagnostics_2x14* m = ModuleTests()) m->Selective_Pixel_Test(module, test);
}
void CZ6Targets::PixelTest() {
    if (CDiagnostics_2x14* m = ModuleTests()) m->Pixel_Test();
}
void CZ6Targets::ValidateOutput(uint8_t module, uint8_t output, uint8_t count) {
    if (CDiagnostics_2x14* m = ModuleTests()) m->Validate_Output(module, output, count);
}
void CZ6Targets::GetModuleID(uint8_t module, uint8_t output) {
    if (CDiagnostics_2x14* m = ModuleTests()) m->GetModule_ID(module, output);
}
// Goes to the diagnostics object directly and not through ModuleTests, so this 2x14 command also
// works when there is no module test object.
void CZ6Targets::IntensityOffsetModify(uint8_t percent, uint8_t verbosity) {
    g_Display.Driver().Diagnostics().ModifyIntensityOffset(percent, verbosity);
}

// Hands a request to the diagnostics application, not to the Diagnostics object used by the table
// and file commands. "z6 -d av4 MLCstatic 1 5 2" arrives as MLCStatic with port 1, address 5 and
// verbosity 2, and calls MLCStaticRequest. The switch names all twelve values and has no default,
// so a compiler that warns about unhandled enumerators will point out a new one.
void CZ6Targets::Queue(Request r, uint8_t port, uint8_t address, uint8_t verbosity) {
    CArvane4DiagnosticsAPP& app = g_Display.Driver().DiagnosticsApp();
    switch (r) {
        case Request::LogicStatic: app.LogicCardStaticRequest(port, address, verbosity); break;
        case Request::LogicDynamic: app.LogicCardDynamicRequest(port, address, verbosity); break;
        case Request::LogicVarious: app.LogicCardVariousRequest(port, address, verbosity); break;
        // The Lumpix requests are served by the application's Lumarel calls.
        case Request::LumpixStatic: app.LumarelStaticRequest(port, address, verbosity); break;
        case Request::LumpixDynamic: app.LumarelDynamicRequest(port, address, verbosity); break;
        case Request::LumpixVarious: app.LumarelVariousRequest(port, address, verbosity); break;
        case Request::MLCStatic: app.MLCStaticRequest(port, address, verbosity); break;
        case Request::MLCDynamic: app.MLCDynamicRequest(port, address, verbosity); break;
        case Request::MLCVarious: app.MLCVariousRequest(port, address, verbosity); break;
        case Request::MLCModStatic: app.MLC_Module_StaticRequest(port, address, verbosity); break;
        case Request::MLCModDynamic: app.MLC_Module_DynamicRequest(port, address, verbosity); break;
        case Request::MLCModCreated: app.MLC_Module_Created(port, address, verbosity); break;
    }
}
// Passes the number on unchecked; the av4 commands send 1, 3 or 4.
void CZ6Targets::SetPollingState(uint8_t state) { g_Display.Driver().DiagnosticsApp().Set_Polling_State(state); }
void CZ6Targets::SetDebugLevel(uint8_t level) { g_Display.Driver().DiagnosticsApp().Set_Debug_Level(level); }
void CZ6Targets::DisplayStatus() { g_Display.Driver().DiagnosticsApp().Display_Status(); }
