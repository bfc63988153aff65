#include "platform/system_manager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "comms/check_exe.h"
#include "comms/comm.h"
#include "content/playlist_manager.h"
#include "content/schedule_manager.h"
#include "diagnostics/notifications.h"
#include "display/display.h"
#include "peripherals/peripheral.h"
#include "platform/buffers.h"
#include "platform/calendar.h"
#include "platform/sd/file_system_sd.h"
#include "platform/flash_time.h"
#include "platform/monitor.h"
#include "hw/tfs_header.h"
#include "xml/config_file.h"
#include "xml/diagnostics_file.h"
#include "xml/directory_file.h"
#include "xml/log_manager.h"
#include "xml/status_file.h"
#include "xml/system_file.h"

namespace {

constexpr unsigned long kTransferSize = 3145728;  // shared work buffer 1
constexpr ULONG kStackSize = 4096;
constexpr long kSameWindow = 15;  // seconds either side

void dot() {
    mon_putchar('.');
    mon_watchdog();
}

void log_text(unsigned char type, const char* fmt, int value) {
    char text[96];
    std::snprintf(text, sizeof text, fmt, value);
    g_Log.AddEntry(type, text);
}

struct CardEntry {
    ULONG size = 0;
    int64_t seconds = 0;  // directory date and time, no time zone applied
};

// Directory entry of a card file in the root directory.
bool card_entry(const char* name, CardEntry* out) {
    FX_MEDIA* media = g_FileSystem_SD.Media();
    CHAR found[FX_MAX_LONG_NAME_LEN];
    UINT attr, year, month, day, hour, minute, second;
    ULONG size;
    UINT st = fx_directory_first_full_entry_find(media, found, &attr, &size, &year, &month, &day, &hour,
                                                 &minute, &second);
    while (st == FX_SUCCESS) {
        if (!(attr & (FX_DIRECTORY | FX_VOLUME)) && strcasecmp(found, name) == 0) {
            struct tm t{};
            t.tm_year = int(year) - 1900;
            t.tm_mon = int(month) - 1;
            t.tm_mday = int(day);
            t.tm_hour = int(hour);
            t.tm_min = int(minute);
            t.tm_sec = int(second);
            out->size = size;
            out->seconds = utc_seconds(t);
            return true;
        }
        st = fx_directory_next_full_entry_find(media, found, &attr, &size, &year, &month, &day, &hour,
                                               &minute, &second);
    }
    return false;
}

bool same_file(const CardEntry& card, const tfshdr* flash) {
    if (card.size != tfs::size(flash)) return false;
    int64_t diff = card.seconds - int64_t(tfs::mod_time(flash));
    return diff >= -kSameWindow && diff <= kSameWindow;
}

bool ends_with(const char* s, const char* tail) {
    size_t n = std::strlen(s), m = std::strlen(tail);
    return n >= m && strcasecmp(s + n - m, tail) == 0;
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
                               ULONG(reinterpret_cast<uintptr_t>(this)), stack, kStackSize, 5, 5,
                               TX_NO_TIME_SLICE, TX_AUTO_START);
    if (st != TX_SUCCESS) g_Log.AddEntry(11, const_cast<char*>("tx_thread_create SystemManager ERROR"));
}

bool CSystemManager::IsCardReady() { return g_FileSystem_SD.IsCardReady(); }
void CSystemManager::SetCardReady(bool on) { g_FileSystem_SD.SetCardReady(on); }
bool CSystemManager::CardReadyFlag() const { return g_FileSystem_SD.CardReadyFlag(); }

void CSystemManager::SystemManagementThreadProc(ULONG input) {
    auto* self = reinterpret_cast<CSystemManager*>(uintptr_t(input));
    if (self->RunStartup()) {
        mon_printf("reset Display\n");
        mon_restart(1);
    }
    mon_watchdog();
    g_Comm.ResumeCommTasks();
    for (;;) {
        g_Display.Heartbeat();
        tx_thread_sleep(50);
    }
}

int CSystemManager::RunStartup() {
    g_ConfigFile.FromFile(nullptr);
    dot();
    CConfig& cfg = g_ConfigFile.Config();
    g_Display.Initialize(nullptr, cfg.rows, cfg.columns, cfg.bitsPerPixel, cfg.gamma, cfg.moduleRows,
                         cfg.moduleColumns, cfg.SignBlock(), cfg.LinkBlock());
    dot();
    fx_system_initialize();
    dot();
    if (sd_card_is_card_present()) {
        for (int attempt = 0; attempt < 3; attempt++) {
            UINT st = g_FileSystem_SD.Init();
            if (st == FX_SUCCESS) {
                g_FileSystem_SD.SetCardReady(true);
                break;
            }
            mon_printf("fx_media_open failed %d\r\n", int(st));
        }
    }
    g_Log.AddEntry(1, const_cast<char*>("RESET"));
    dot();

    bool restart = false;
    m_transfer = GetBuffer1();
    char firmware[32];
    std::snprintf(firmware, sizeof firmware, "%s.EXE", kFirmwarePart);

    if (Sync_SDCard_File("CONFIG.XML") == 1) {
        mon_printf("SDCard config update reset\n");
        restart = true;
    }
    mon_watchdog();

    // A firmware image from the card replaces flash content that CONFIG.XML
    // must survive: keep a copy to store again.
    unsigned char* config = nullptr;
    int configSize = 0;
    uint32_t configTime = 0;
    if (tfshdr* h = mon_tfsstat("CONFIG.XML")) {
        uint32_t size = tfs::unpacked_size(h);
        configTime = tfs::mod_time(h);
        config = static_cast<unsigned char*>(std::malloc(size ? size : 1));
        if (config) {
            configSize = mon_tfsopen("CONFIG.XML", long(size), config);
            if (configSize < 0) {
                std::free(config);
                config = nullptr;
            }
        }
    }
    if (Sync_SDCard_File(firmware) == 1) {
        mon_printf("SDCard firmware update reset\n");
        if (config) {
            monLock();
            g_ExternalTimeStamp = configTime;
            int st = mon_tfsadd("CONFIG.XML", nullptr, "p", config, configSize);
            monUnlock();
            if (st != 0) log_text(11, "Error adding config after sync = %d", st);
        }
        restart = true;
    }
    std::free(config);
    mon_watchdog();

    Sync_SDCard_File("SYSTEM.XML");
    mon_watchdog();
    Write_SDCard_File("TRANSLATIONTABLE.HEX");
    mon_watchdog();
    PutBuffer1();
    m_transfer = nullptr;
    if (g_FileSystem_SD.CardReadyFlag()) fx_media_flush(g_FileSystem_SD.Media());

    WriteSystemFiles();
    mon_watchdog();
    if (g_FileSystem_SD.CardReadyFlag()) fx_media_flush(g_FileSystem_SD.Media());
    return restart ? 1 : 0;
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
    g_Peripheral.Init();
    dot();
    g_ScheduleManager.Initialize();
    dot();
    g_Comm.Initialize();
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
        g_Display.SetMode(6, 0, 0);
        g_Display.ClearCalibrationStep();
    }
    return 1;
}

int CSystemManager::InitDiagnosticsDatabase() {
    if (std::strcmp(g_Display.Driver().GetDisplayDriverVersion(), "QB20152") != 0) {
        CConfig& cfg = g_ConfigFile.Config();
        g_DiagDB.CreateDatabase(cfg.SignBlock(), uint16_t(cfg.moduleColumns), uint16_t(cfg.moduleRows));
        g_DiagDB.SetDisplayLinkFlag(0);
        g_DiagDB.Init();
    }
    return 1;
}

int CSystemManager::Sync_SDCard_File(const char* name) {
    if (m_sync == 1 && Write_SDCard_File(name) == 1) return 2;
    if (!IsCardReady()) return 4;
    FX_MEDIA* media = g_FileSystem_SD.Media();
    m_file = FX_FILE{};
    UINT st = fx_file_open(media, &m_file, name, FX_OPEN_FOR_READ);
    if (st != FX_SUCCESS) {
        if (st == FX_FILE_CORRUPT) {
            fx_file_close(&m_file);
            fx_file_delete(media, name);
        }
        return Write_SDCard_File(name) == 1 ? 2 : 3;
    }
    return Read_SDCard_File(name) == 1 ? 1 : 3;
}

int CSystemManager::Write_SDCard_File(const char* name) {
    if (!IsCardReady()) return 0;
    tfshdr* h = mon_tfsstat(name);
    if (!h) return 0;
    FX_MEDIA* media = g_FileSystem_SD.Media();
    CardEntry card;
    if (card_entry(name, &card)) {
        mon_watchdog();
        if (same_file(card, h)) return 0;
        fx_file_delete(media, name);
    }
    struct tm t{};
    utc_breakdown(int64_t(tfs::mod_time(h)), &t);
    fx_system_date_set(UINT(t.tm_year + 1900), UINT(t.tm_mon + 1), UINT(t.tm_mday));
    fx_system_time_set(UINT(t.tm_hour), UINT(t.tm_min), UINT(t.tm_sec));
    mon_watchdog();

    // A partial card copy would win at the next start: any failure removes it.
    if (fx_file_create(media, name) != FX_SUCCESS) return 0;
    FX_FILE file{};
    bool ok = fx_file_open(media, &file, name, FX_OPEN_FOR_WRITE) == FX_SUCCESS;
    if (ok) {
        ok = fx_file_write(&file, tfs::data(h), tfs::size(h)) == FX_SUCCESS && file.fx_file_size == tfs::size(h);
        ok = fx_file_close(&file) == FX_SUCCESS && ok;
    }
    ok = fx_media_flush(media) == FX_SUCCESS && ok;
    if (!ok) {
        fx_file_delete(media, name);
        fx_media_flush(media);
        return 0;
    }
    return 1;
}

int CSystemManager::Read_SDCard_File(const char* name) {
    tfshdr* h = mon_tfsstat(name);
    if (!h) {
        fx_file_close(&m_file);
        return 0;
    }
    mon_watchdog();
    CardEntry card;
    if (!card_entry(name, &card) || same_file(card, h)) {
        fx_file_close(&m_file);
        return 0;
    }
    char letters[4];
    int n = 0;
    uint32_t flags = tfs::flags(h);
    if (flags & tfs::kFlagBrief) letters[n++] = 'b';
    if (flags & tfs::kFlagExec) letters[n++] = 'E';
    if (flags & tfs::kFlagProtect) letters[n++] = 'p';
    letters[n] = 0;

    if (card.size > kTransferSize || !m_transfer) {
        fx_file_close(&m_file);
        log_text(11, "SDCARD FILE TOO LARGE = %d", int(card.size));
        return 0;
    }
    ULONG got = 0;
    UINT rst = fx_file_read(&m_file, m_transfer, card.size, &got);
    if (rst != FX_SUCCESS && card.size != 0) mon_printf("read error - %d\n", int(rst));
    UINT cst = fx_file_close(&m_file);
    if (cst != FX_SUCCESS) {
        mon_printf("close error - %d\n", int(cst));
        return 0;
    }
    if ((rst != FX_SUCCESS && card.size != 0) || got != card.size) return 0;
    if (ends_with(name, ".EXE") && !CheckEXE(m_transfer, got)) {
        log_text(11, "SDCARD FIRMWARE REFUSED = %d", int(got));
        return 0;
    }
    uint32_t cardTime = uint32_t(card.seconds);
    // The add replaces the old file only once the new one is stored.
    monLock();
    g_ExternalTimeStamp = cardTime;
    int st = mon_tfsadd(name, nullptr, letters, m_transfer, int(got));
    monUnlock();
    if (st != 0) {
        g_ExternalTimeStamp = 0;
        log_text(11, "SDCARD SYNC ERROR = %d", st);
        return 0;
    }
    tfshdr* now = mon_tfsstat(name);
    if (now && tfs::mod_time(now) == cardTime) return 1;
    fx_file_delete(g_FileSystem_SD.Media(), name);
    return 0;
}
