#include "platform/system_manager.h"

#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "comms/check_exe.h"
#include "comms/comm.h"
#include "content/playlist_manager.h"
#include "content/schedule_manager.h"
#include "diagnostics/dd/dd_serial_stack.h"
#include "diagnostics/records/notifications.h"
#include "diagnostics/system/system_diagnostics.h"
#include "display/arvane4_system_outlets.h"
#include "display/display_modes.h"
#include "display/system_outlets.h"
#include "display/z5display.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "platform/calendar.h"
#include "platform/carried_images.h"
#include "platform/clock.h"
#include "platform/flash_time.h"
#include "platform/monitor.h"
#include "platform/peripheral_services_board.h"
#include "platform/sd/card_replace.h"
#include "platform/sd/file_system_sd.h"
#include "xml/config_file.h"
#include "xml/diagnostics_file.h"
#include "xml/directory_file.h"
#include "xml/doc_names.h"
#include "xml/doc_store.h"
#include "xml/document_check.h"
#include "xml/log_manager.h"
#include "xml/status_file.h"
#include "xml/system_file.h"

namespace {

constexpr std::size_t kTransferSize = docstore::kParseBufferSize;
constexpr ULONG kStackSize = 4096;
constexpr UINT kPriority = 5;
constexpr ULONG kHeartbeatTicks = 50;
constexpr int kMountAttempts = 3;
constexpr int kRestart = 1;       // after the card replaced a file
constexpr long kSameWindow = 15;  // seconds either side
constexpr unsigned char kLogReset = 1;
constexpr unsigned char kLogError = 11;

void dot() {
    mon_putchar('.');
    mon_watchdog();
}

void log_entry(unsigned char type, const char* text) { g_Log.AddEntry(type, const_cast<char*>(text)); }

void log_text(unsigned char type, const char* fmt, int value) {
    char text[96];
    std::snprintf(text, sizeof text, fmt, value);
    g_Log.AddEntry(type, text);
}

bool ends_with(const char* s, const char* tail) {
    size_t n = std::strlen(s), m = std::strlen(tail);
    return n >= m && strcasecmp(s + n - m, tail) == 0;
}

// The value and then the file's name, so an operator knows which file.
void log_named(unsigned char type, const char* fmt, int value, const char* name) {
    char text[160];
    int n = std::snprintf(text, sizeof text, fmt, value);
    if (n >= 0 && std::size_t(n) < sizeof text) std::snprintf(text + n, sizeof text - std::size_t(n), " %s", name);
    g_Log.AddEntry(type, text);
}

// A card file is taken into flash only when it is what its name says: a
// copy that the start would refuse (and replace by defaults) must not
// replace the last good one, nor restart the board again and again.
bool is_usable(const char* name, unsigned char* data, std::size_t len) {
    if (strcasecmp(name, docname::kConfig) == 0) return IsConfigDocument(data, len);
    if (strcasecmp(name, docname::kSystem) == 0) return IsSystemDocument(data, len);
    if (ends_with(name, docname::kImageSuffix)) return CheckEXE(data, len);
    return true;
}

// Directory date and time as seconds, no time zone applied.
int64_t card_seconds(const docstore::CardEntry& e) {
    return utc_seconds(e.year, e.month, e.day, e.hour, e.minute, e.second);
}

bool same_file(const docstore::CardEntry& card, const docstore::FlashInfo& flash) {
    if (card.size != flash.size) return false;
    int64_t diff = card_seconds(card) - int64_t(flash.modified);
    return diff >= -kSameWindow && diff <= kSameWindow;
}

// The file system stamps the entries it writes with its own clock: keep it
// on the board's, in GMT as the flash files' times are.
void FollowBoardClock() {
    struct tm t {};
    utc_breakdown(g_Peripheral.Clock().GetGMTime(false), &t);
    fx_system_date_set(UINT(t.tm_year + 1900), UINT(t.tm_mon + 1), UINT(t.tm_mday));
    fx_system_time_set(UINT(t.tm_hour), UINT(t.tm_min), UINT(t.tm_sec));
}

}  // namespace

void CSystemManager::Initialize() {
    // A second start-up (tests; the board restarts instead) reuses the stack.
    void* stack = m_stack ? m_stack : std::malloc(kStackSize);
    m_stack = stack;
    if (!stack) {
        mon_printf("malloc failed\n");
        return;
    }
    UINT st = tx_thread_create(&m_thread, const_cast<CHAR*>("System Management Task"), SystemManagementThreadProc,
                               ULONG(reinterpret_cast<uintptr_t>(this)), stack, kStackSize, kPriority, kPriority,
                               TX_NO_TIME_SLICE, TX_AUTO_START);
    if (st != TX_SUCCESS) g_Log.AddEntry(kLogError, const_cast<char*>("tx_thread_create SystemManager ERROR"));
}

bool CSystemManager::IsCardReady() { return g_FileSystem_SD.IsCardReady(); }
void CSystemManager::SetCardReady(bool on) { g_FileSystem_SD.SetCardReady(on); }
bool CSystemManager::CardReadyFlag() const { return g_FileSystem_SD.CardReadyFlag(); }

void CSystemManager::SystemManagementThreadProc(ULONG input) {
    auto* self = reinterpret_cast<CSystemManager*>(uintptr_t(input));
    if (self->RunStartup()) {
        mon_printf("reset Display\n");
        mon_restart(kRestart);
    }
    mon_watchdog();
    g_Comm.ResumeCommTasks();
    for (;;) {
        g_Display.Heartbeat();
        FollowBoardClock();
        tx_thread_sleep(kHeartbeatTicks);
    }
}

bool CSystemManager::RunStartup() {
    // What is logged before the card is mounted (reading CONFIG.XML among
    // it) reaches the card's log too, which is the one a host reads.
    g_Log.HoldForCard();
    g_ConfigFile.FromFile(nullptr);
    dot();
    CConfig& cfg = g_ConfigFile.Config();
    g_Display.Driver().SetHooks({&get_logic, &log_entry});
    SystemDiagnostics().Attach(&g_Display.Driver());
    g_Display.Driver().SetDiagnostics(&SystemDiagnostics());
    g_Display.Driver().SetLinkBlock(cfg.LinkBlock());
    g_Display.SetOutlets(&SystemDisplayOutlets());
    CClock::SetWatchdogKick(&CDisplay::ToggleWatchdog);
    g_Display.Driver().DiagnosticsApp().SetOutlets(&SystemArvane4Outlets());
    // Calibration files are on the card when one is ready, else in flash.
    g_Display.Calibration().SetCardMedia(
        [] { return g_FileSystem_SD.IsCardReady() ? g_FileSystem_SD.Media() : static_cast<FX_MEDIA*>(nullptr); });
    g_Display.Calibration().SetCardPending([] { return sd_card_is_card_present() && !g_FileSystem_SD.IsCardReady(); });
    g_Display.Initialize(nullptr, cfg.rows, cfg.columns, cfg.bitsPerPixel, cfg.gamma, cfg.moduleRows, cfg.moduleColumns,
                         cfg.SignBlock(), cfg.LinkBlock());
    dot();
    fx_system_initialize();
    FollowBoardClock();
    dot();
    if (sd_card_is_card_present()) {
        for (int attempt = 0; attempt < kMountAttempts; attempt++) {
            UINT st = g_FileSystem_SD.Init();
            if (st == FX_SUCCESS) {
                // A replace cut short by a power loss: its old or new file
                // under its name, before anything (the calibration load, the
                // log) may look for it.
                card_replace::Recover(g_FileSystem_SD.Media());
                g_FileSystem_SD.SetCardReady(true);
                break;
            }
            mon_printf("fx_media_open failed %d\r\n", int(st));
        }
    }
    g_Log.CardSettled();
    g_Log.AddEntry(kLogReset, const_cast<char*>("RESET"));
    dot();

    bool restart = SyncFiles();
    WriteSystemFiles();
    mon_watchdog();
    docstore::CardFlush();
    return restart;
}

bool CSystemManager::SyncFiles() {
    bool restart = false;
    m_transfer = docstore::GetParseBuffer();

    if (Sync_SDCard_File(docname::kConfig) == kSyncCardToFlash) {
        mon_printf("SDCard config update reset\n");
        restart = true;
    }
    mon_watchdog();

    // A firmware image from the card replaces flash content that CONFIG.XML
    // must survive: keep a copy to store again.
    unsigned char* config = nullptr;
    long configSize = 0;
    uint32_t configTime = 0;
    docstore::FlashInfo info;
    if (docstore::FlashStat(docname::kConfig, &info)) {
        configTime = info.modified;
        config = static_cast<unsigned char*>(std::malloc(info.content ? info.content : 1));
        if (config) {
            configSize = docstore::FlashRead(docname::kConfig, config, info.content);
            if (configSize < 0) {
                std::free(config);
                config = nullptr;
            }
        }
    }
    if (Sync_SDCard_File(docname::kFirmwareImage) == kSyncCardToFlash) {
        mon_printf("SDCard firmware update reset\n");
        if (config) {
            int st = docstore::FlashAddDated(docname::kConfig, "p", config, std::size_t(configSize), configTime);
            if (st != 0) log_text(kLogError, "Error adding config after sync = %d", st);
        }
        restart = true;
    }
    std::free(config);
    mon_watchdog();

    Sync_SDCard_File(docname::kSystem);
    mon_watchdog();
    Write_SDCard_File(docname::kTranslationTable);
    mon_watchdog();
    docstore::PutParseBuffer();
    m_transfer = nullptr;
    docstore::CardFlush();
    return restart;
}

int CSystemManager::WriteSystemFiles() {
    {
        CSystemFile system;
        system.FromFile(nullptr);
    }
    dot();
    g_StatusFile.Config() = g_ConfigFile.Config();
    dot();
    g_PlaylistManager.FromFile(nullptr);
    dot();
    g_Peripheral.Init(BoardPeripheralServices());
    dot();
    g_ScheduleManager.Initialize();
    dot();
    g_Comm.Initialize();
    // "Comm Tasks" brings the network up as it sets the ports up.
    g_Comm.SetNetworkStart([] { return g_Enet.InitNX(); });
    g_Comm.SetDiagnosticsStack(&DDSerialStack());
    dot();
    InitDiagnosticsDatabase();
    dot();
    g_StatusFile.WriteStatus(nullptr);
    dot();
    g_DiagnosticsFile.WriteDiagnostics(nullptr);
    dot();
    g_DirectoryFile.WriteDirectory(nullptr);
    dot();
    fw::puts("\r\n");
    if (g_Peripheral.Address().GetAddress() == 0) {
        g_Display.SetMode(DISPLAY_MODE_ADDRESS_TEST, 0, 0);
        g_Display.ClearCalibrationStep();
    }
    return 1;
}

int CSystemManager::InitDiagnosticsDatabase() {
    if (std::strncmp(g_Display.Driver().GetDisplayDriverVersion(), "QB20152", 7) != 0) {
        CConfig& cfg = g_ConfigFile.Config();
        g_DiagDB.CreateDatabase(cfg.SignBlock(), uint16_t(cfg.moduleColumns), uint16_t(cfg.moduleRows));
        g_DiagDB.SetDisplayLinkFlag(0);
        g_DiagDB.Init();
    }
    return 1;
}

CSystemManager::SyncResult CSystemManager::Sync_SDCard_File(const char* name) {
    if (m_sync == kSyncFlashWins && Write_SDCard_File(name)) return kSyncFlashToCard;
    if (!docstore::IsCardReady()) return kSyncNoCard;
    docstore::CardOpen open = docstore::CardOpenCheck(name);
    if (open != docstore::CardOpen::kOpens) {
        // A corrupt entry would keep failing: the flash copy replaces it.
        if (open == docstore::CardOpen::kCorrupt) docstore::CardUnlink(name);
        return Write_SDCard_File(name) ? kSyncFlashToCard : kSyncUnchanged;
    }
    return Read_SDCard_File(name) ? kSyncCardToFlash : kSyncUnchanged;
}

bool CSystemManager::Write_SDCard_File(const char* name) {
    if (!docstore::IsCardReady()) return false;
    docstore::FlashInfo flash;
    if (!docstore::FlashStat(name, &flash)) return false;
    docstore::CardEntry card;
    if (docstore::CardStat(name, &card)) {
        mon_watchdog();
        if (same_file(card, flash)) return false;
        docstore::CardUnlink(name);
    }
    struct tm t {};
    utc_breakdown(int64_t(flash.modified), &t);
    docstore::CardTime when;
    when.year = t.tm_year + 1900;
    when.month = t.tm_mon + 1;
    when.day = t.tm_mday;
    when.hour = t.tm_hour;
    when.minute = t.tm_min;
    when.second = t.tm_sec;
    mon_watchdog();
    return docstore::CardCreate(name, flash.stored, flash.size, when);
}

bool CSystemManager::Read_SDCard_File(const char* name) {
    docstore::FlashInfo flash;
    if (!docstore::FlashStat(name, &flash)) {
        // Only firmware that flash already holds is replaced from the card;
        // an operator who put one there would otherwise never know why.
        if (ends_with(name, docname::kImageSuffix)) mon_printf("SDCard %s ignored: none in flash\r\n", name);
        return false;
    }
    mon_watchdog();
    docstore::CardEntry card;
    if (!docstore::CardStat(name, &card) || same_file(card, flash)) return false;
    char letters[4];
    int n = 0;
    if (flash.flags & docstore::kFlashFlagBrief) letters[n++] = 'b';
    if (flash.flags & docstore::kFlashFlagExec) letters[n++] = 'E';
    if (flash.flags & docstore::kFlashFlagProtect) letters[n++] = 'p';
    letters[n] = 0;

    if (card.size > kTransferSize || !m_transfer) {
        log_named(kLogError, "SDCARD FILE TOO LARGE = %d", int(card.size), name);
        return false;
    }
    docstore::CardReadStatus rd = docstore::CardReadWhole(name, m_transfer, card.size);
    if (rd.open != docstore::kCardStatusOk) return false;
    bool readFailed = rd.read != docstore::kCardStatusOk && card.size != 0;  // an empty file reads as its end
    if (readFailed) mon_printf("read error - %d\n", rd.read);
    if (rd.close != docstore::kCardStatusOk) {
        mon_printf("close error - %d\n", rd.close);
        return false;
    }
    if (readFailed || rd.got != card.size) return false;
    if (!is_usable(name, m_transfer, rd.got)) {
        if (ends_with(name, docname::kImageSuffix))
            log_named(kLogError, "SDCARD FIRMWARE REFUSED = %d", int(rd.got), name);
        else
            log_named(kLogError, "SDCARD FILE REFUSED = %d", int(rd.got), name);
        mon_printf("SDCard %s refused: not a usable %s, flash copy kept\r\n", name,
                   ends_with(name, docname::kImageSuffix) ? "firmware image" : "document");
        return false;
    }
    uint32_t cardTime = uint32_t(card_seconds(card));
    // The add replaces the old file only once the new one is stored.
    int st = docstore::FlashAddDated(name, letters, m_transfer, rd.got, cardTime);
    if (st != 0) {
        log_text(kLogError, "SDCARD SYNC ERROR = %d", st);
        return false;
    }
    // The flash file must keep the card's time, else the next start would
    // copy it again: the card's copy goes and the flash file is written back.
    docstore::FlashInfo now;
    if (docstore::FlashStat(name, &now) && now.modified == cardTime) return true;
    docstore::CardUnlink(name);
    return false;
}
