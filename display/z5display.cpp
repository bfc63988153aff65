/*
 * Loads playlist messages for the display task and carries out frame selections asked for by other
 * threads. LoadNextMessage closes the previous file, does any pending delete or swap, then takes
 * the next name and gives its card file or flash copy to SetBuffer. SelectFrame posts a request
 * and sleeps until RunPendingRequest has run DoSelectFrame and stored the answer; m_requestPending
 * and m_selectBusy settle which side owns the request. The boot screens advance one step per call.
 */
#include "display/z5display.h"

#include <cstdio>
#include <cstring>

#include "display/message_name.h"
#include "platform/monitor.h"

namespace {
constexpr uint8_t kLogMessage = 3;
constexpr uint8_t kLogMissingFile = 6;  // a file that cannot be opened
constexpr char kVolatilePrefix[] = "VOLATILE\\";
constexpr int kLastBootScreen = 14;
constexpr int kPortScreen = 12;

bool FileExists(FX_MEDIA* media, const char* name) {
    // Present means that it opens for reading; a failure of another kind also counts as not there.
    FX_FILE f{};
    if (fx_file_open(media, &f, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) != FX_SUCCESS) return false;
    fx_file_close(&f);
    return true;
}
}  // namespace

CZ5Display::CZ5Display() : CDisplay(128, 384), m_cardMedia(BoardFontMedia) {
    // The callback captures nothing, so the object travels as the untyped argument and is cast
    // back inside.
    m_fonts.SetMissingLog(
        [](void* self, const char* name) { static_cast<CZ5Display*>(self)->Outlets().Log(kLogMissingFile, name); },
        this);
}

CZ5Display::~CZ5Display() { CloseFile(); }

void CZ5Display::OnImageRefused(const char* id) {
    char text[sizeof m_messageName + CImage::kIdMax + 16];
    std::snprintf(text, sizeof text, "%s IMAGE %s REFUSED", m_messageName, id);
    // Drawn without it: the log is the only sign of why. The text is the key.
    if (m_refusedImages.Missing(text)) Outlets().Log(kLogMessage, text);
}

void CZ5Display::OnImageTaken(const char* id) {
    char text[sizeof m_messageName + CImage::kIdMax + 16];
    // Must be built exactly as in OnImageRefused, because the text is the key that is taken back;
    // after that a new refusal is logged again.
    std::snprintf(text, sizeof text, "%s IMAGE %s REFUSED", m_messageName, id);
    m_refusedImages.Found(text);
}

void CZ5Display::SetReceivingFile(const char* name) {
    // Clearing the whole buffer keeps the name terminated, since at most kNameMax of its kNameMax
    // + 1 bytes are copied. A null name leaves it empty, which LoadNextMessage takes as no file
    // arriving.
    std::memset(m_receiving, 0, sizeof m_receiving);
    if (name) std::strncpy(m_receiving, name, kNameMax);
}

void CZ5Display::CloseFile() {
    // Callers need not know whether a file is open; a second call does nothing.
    if (!m_fileOpen) return;
    fx_file_close(&m_file);
    m_fileOpen = false;
}

void CZ5Display::SwapReplacedFile(FX_MEDIA* media) {
    char tmp[sizeof m_messageName], target[sizeof m_messageName];
    if (!message_name::TempName(m_messageName, tmp, sizeof tmp)) return;
    if (!FileExists(media, tmp)) return;
    if (!message_name::ReplacedName(tmp, target, sizeof target)) return;
    // FileX will not delete an open file or rename onto an existing name. So LoadNextMessage
    // closes the file first, and here the old file goes before the temporary one takes its name.
    fx_file_delete(media, target);
    fx_file_rename(media, tmp, target);
    fx_media_flush(media);
}

int CZ5Display::LoadNextMessage() {
    m_frameSelectedHold = 0;
    Outlets().ClearPorts();
    const bool wasFile = m_fileOpen;
    // Kept before the card source is asked again: a delete must go to the media the file was
    // opened on, even if a different one or none is returned now.
    FX_MEDIA* const shownMedia = m_fileMedia;
    CloseFile();

    FX_MEDIA* media = m_cardMedia ? m_cardMedia() : nullptr;
    // The exchange reads and clears the request in one step, so it is used up here even when there
    // is no message name to delete.
    if (m_deleteShownFile.exchange(0) && m_messageName[0]) {
        // Where it was loaded from: the card file, or the flash file.
        if (wasFile && shownMedia) {
            fx_file_delete(shownMedia, m_messageName);
            fx_media_flush(shownMedia);
        } else if (m_fromFlash) {
            mon_tfsunlink(m_messageName);
        }
    }
    // Has to run before m_messageName is cleared below. While a missing message waits for its
    // retry its name stays set, so a replacement that arrives meanwhile is still swapped in.
    if (media && m_messageName[0]) SwapReplacedFile(media);

    // A message missing on the card is not looked for at every step.
    // (m_missingAt is the tick of the failure + 1; 0: none.)
    if (m_missingAt && tx_time_get() - (m_missingAt - 1) < kCardRetryTicks) return 0;
    m_missingAt = 0;

    std::memset(m_messageName, 0, sizeof m_messageName);
    m_messageId = 0;
    m_fromFlash = 0;
    m_fileMedia = nullptr;
    if (!Outlets().GetNext(m_messageName, &m_messageId)) {
        m_messageName[0] = '\0';
        return 0;
    }
    // The string calls below need a terminator even if GetNext filled the whole buffer.
    m_messageName[sizeof m_messageName - 1] = '\0';
    // The older generation's messages (".OMS") are written in its
    // control-code grammar.
    const size_t nameLength = std::strlen(m_messageName);
    const bool legacy = nameLength >= 4 && std::strcmp(m_messageName + nameLength - 4, ".OMS") == 0;
    SetLegacyGrammar(legacy);
    m_render.SetLegacyGrammar(legacy);

    int attached = 0;
    // Compares the nine characters of the prefix without its terminator. Such names go to flash
    // even when a card is ready.
    const bool volatileName = std::strncmp(m_messageName, kVolatilePrefix, sizeof kVolatilePrefix - 1) == 0;
    if (media && !volatileName) {
        if (fx_file_open(media, &m_file, m_messageName, FX_OPEN_FOR_READ) != FX_SUCCESS) {
            // A failure at tick 500 stores 501: calls up to tick 599 return early, and tick 600
            // looks again.
            m_missingAt = tx_time_get() + 1;
            if (m_missing.Missing(m_messageName)) Outlets().Log(kLogMissingFile, m_messageName);
            return 0;
        }
        m_missing.Found(m_messageName);
        m_fileOpen = true;
        m_fileMedia = media;
        attached = SetBuffer(&m_file, nullptr);
        if (!attached) CloseFile();
    } else {
        // Without a card, a message still being sent is left alone. Returning here keeps its
        // playlist entry, which a failed SetBuffer would remove.
        if (!media && m_receiving[0] && std::strcmp(m_messageName, m_receiving) == 0) return 0;
        m_fromFlash = 1;
        attached = SetBuffer(nullptr, mon_tfsstat(m_messageName));
    }
    if (attached) return 1;
    // Reached when SetBuffer refuses the message. A card file that could not be opened has
    // returned earlier and keeps its entry.
    Outlets().RemoveEntry(m_messageName, m_messageId, true);
    Outlets().Log(kLogMessage, m_messageName);
    return 0;
}

// ---- frame selection ----

int CZ5Display::SelectFrame(uint16_t frame, uint8_t mode, const char* name) {
    if (!m_threadCreated) return 1;
    // One selection at a time.
    uint8_t free = 0;
    for (ULONG waited = 0; !m_selectBusy.compare_exchange_weak(free, 1); waited++) {
        // A failed exchange writes the value it found into free, so the expected 0 must be
        // restored before the next try.
        free = 0;
        if (waited >= kSelectGiveUpTicks) return 1;
        tx_thread_sleep(1);
    }
    m_request.frame = frame;
    m_request.mode = mode;
    std::memset(m_request.name, 0, sizeof m_request.name);
    if (name) std::strncpy(m_request.name, name, sizeof m_request.name - 1);
    m_answer = -1;
    // Set last: the display task may take the request as soon as this is 1, so the fields and
    // m_answer must be ready.
    m_requestPending = 1;
    int answer = 1;
    for (ULONG waited = 0;; waited++) {
        if (m_requestPending == 0) {
            answer = m_answer;
            break;
        }
        if (waited >= kSelectWaitTicks) {
            // Withdrawn unless the display task has it in hand already.
            uint8_t pending = 1;
            // Success means the task had not taken the request. The answer stays 1 and this thread
            // frees the selection below.
            if (m_requestPending.compare_exchange_strong(pending, 0)) break;
            // Left to the task, which frees the selection when it is done.
            pending = 2;
            // m_selectBusy stays set on this return because the task is still using m_request. If
            // the task finishes just before, the exchange fails and the next pass picks up the
            // answer.
            if (waited >= kSelectGiveUpTicks && m_requestPending.compare_exchange_strong(pending, 3)) return 1;
        }
        tx_thread_sleep(1);
    }
    m_selectBusy = 0;
    return answer < 0 ? 1 : answer;
}

void CZ5Display::RunPendingRequest() {
    uint8_t pending = 1;
    // Going from 1 to 2 stops the caller from withdrawing the request. It fails when nothing is
    // waiting.
    if (!m_requestPending.compare_exchange_strong(pending, 2)) return;
    // Stored before the state returns to 0, since the caller reads the answer once it sees 0.
    m_answer = DoSelectFrame(m_request.frame, m_request.mode, m_request.name);
    uint8_t inHand = 2;
    if (!m_requestPending.compare_exchange_strong(inHand, 0)) {
        // Its caller gave up waiting: nobody else frees the selection.
        m_requestPending = 0;
        // Freed after m_requestPending is cleared; the other way round, a new caller's 1 could be
        // overwritten and its request lost.
        m_selectBusy = 0;
    }
}

int CZ5Display::DoSelectFrame(uint16_t frame, uint8_t mode, const char* name) {
    if (!name || !name[0]) {
        if (!m_messageName[0] || !MarkupEnd()) return 1;
        if (!SetFrame(frame)) return 2;
        // Done after SetFrame has accepted the frame, so a wrong frame number leaves the playlist
        // and schedule untouched.
        if (mode == 1) {
            Outlets().RemoveEntriesExcept(m_messageId);
            Outlets().StopSchedule();
        }
        m_frameCounter = frame;
        m_pendingNextFrame = 1;
        return 0;
    }
    if (mode == 1) {
        Outlets().RemoveAllEntries();
        Outlets().StopSchedule();
    } else if (m_selectedId) {
        // Takes out the entry of the previous selection, by id, so that successive selections do
        // not pile up in the playlist.
        Outlets().RemoveEntry("", m_selectedId, false);
    }
    m_selectedId = Outlets().InsertOnce(name);
    // LoadNextMessage takes what GetNext returns, not the name itself. It also returns 0 while a
    // missing file waits for its retry, and the selection then answers 1.
    if (!m_selectedId || !LoadNextMessage()) return 1;
    if (!SetFrame(frame)) {
        Outlets().RemoveEntry("", m_selectedId, false);
        m_selectedId = 0;
        return 2;
    }
    m_playlistChanged = 0;
    m_frameCounter = frame;
    m_pendingNextFrame = 1;
    return 0;
}

// ---- built-in screens ----

void CZ5Display::BootScreenText(int screen, char* text, int size) {
    if (size <= 0) return;
    // A screen with nothing to say leaves the text empty, and DisplayBootSequence then draws
    // nothing for it.
    text[0] = '\0';
    const auto n = std::size_t(size);
    CDisplayOutlets& o = Outlets();
    switch (screen) {
        case 1: std::snprintf(text, n, "%s", m_family == 1 ? "Ostrel Pro" : "Ostrel"); break;
        case 2: std::snprintf(text, n, "%ix%i", int(m_rows), int(m_columns)); break;
        case 3: {
            const uint8_t d = m_depthBits;
            bool letters = false;
            switch (d) {
                case 24: std::snprintf(text, n, "16.7M RGB"); break;
                case 15: std::snprintf(text, n, "32K RGB"); break;
                case 6: std::snprintf(text, n, "64 MONO "); break;
                case 1: std::snprintf(text, n, "MONO "); break;
                case 2:
                    std::snprintf(text, n, "TRI ");
                    letters = true;
                    break;
                case 8:
                    std::snprintf(text, n, "256 TRI ");
                    letters = true;
                    break;
                default:
                    // Depth 3 gives "8 ". From 31 up the shift would not fit an int, so 0 is
                    // shown.
                    std::snprintf(text, n, "%i ", d < 31 ? 1 << d : 0);
                    letters = true;
                    break;
            }
            if (letters) {
                const uint8_t mask = o.ColourMask();
                const struct {
                    uint8_t bit;
                    char c;
                } colours[] = {{0x01, 'R'}, {0x02, 'G'}, {0x04, 'B'}, {0x10, 'A'}};
                // Appends one letter per set bit: depth 2 with mask 0x03 reads "TRI RG".
                for (const auto& c : colours)
                    if (mask & c.bit) {
                        std::size_t l = std::strlen(text);
                        if (l + 1 < n) {
                            text[l] = c.c;
                            text[l + 1] = '\0';
                        }
                    }
            }
            if (m_sections.GetCount()) std::strncat(text, " UZ", n - std::strlen(text) - 1);
            break;
        }
        case 4: {
            const char* v = mon_qnvversion();
            // The version's first eight characters are not shown.
            if (v && std::strlen(v) > 8) std::snprintf(text, n, "OS %s", v + 8);
            break;
        }
        case 5: std::snprintf(text, n, "QB20139"); break;
        case 6: std::snprintf(text, n, "Rev %i.%i.%i", 3, 2, 6); break;
        case 7:
            std::snprintf(text, n, "HW:%i%s", o.Address(),
                          o.SoftwareAddress() ? " (OFF)"
                          : o.NetworkLocked() ? " (LOCKED)"
                                              : "");
            break;
        case 8:
            if (o.SoftwareAddress())
                std::snprintf(text, n, "SW:%i%s", o.SoftwareAddressValue(), o.NetworkLocked() ? " (LOCKED)" : "");
            else
                std::snprintf(text, n, "SW:OFF");
            break;
        case 9: {
            const char* ip = mon_getenv("IPADD");
            if (o.DhcpOn())
                std::snprintf(text, n, "IP:DHCP");
            else
                std::snprintf(text, n, "IP:%s", ip ? ip : "");
            break;
        }
        case 10: {
            const char* mask = mon_getenv("NETMASK");
            if (o.DhcpOn())
                std::snprintf(text, n, "NAME:%s", o.HostName());
            else
                std::snprintf(text, n, "MSK:%s", mask ? mask : "");
            break;
        }
        case 11: {
            const char* mac = mon_getenv("ETHERADD");
            std::snprintf(text, n, "MAC:%s", mac ? mac : "");
            break;
        }
        case 12: {
            int kind = 0, number = 0, protocol = 0;
            bool modemFailed = false;
            if (!o.Port(m_bootPort, &kind, &number, &protocol, &modemFailed)) break;
            char head[24];
            switch (kind) {
                case 1: std::snprintf(head, sizeof head, "C%i:", number); break;
                case 2: std::snprintf(head, sizeof head, "TCP%i:", number); break;
                case 4: std::snprintf(head, sizeof head, "UDP%i:", number); break;
                case 3: std::snprintf(head, sizeof head, modemFailed ? "MODEM ERR C%i" : "MODEM C%i", number); break;
                default: std::snprintf(head, sizeof head, "??%i:", number); break;
            }
            static const char* const kProtocols[] = {"??", "Plr", "RTD", "QNVTICKER", "DQLUMENS", "DEBUG", "DD"};
            const char* proto = protocol >= 1 && protocol <= 6 ? kProtocols[protocol] : kProtocols[0];
            std::snprintf(text, n, "%s%s", head, proto);
            break;
        }
        case 13: o.ClockSourceText(text, size); break;
        case 14: std::snprintf(text, n, "%s", o.SignName()); break;
        default: break;
    }
}

// Each call moves on one screen, even when its text is empty. True comes after the last one, with
// the counters reset so that another run starts at screen 1.
bool CZ5Display::DisplayBootSequence() {
    int next = m_bootScreen + 1;
    if (m_bootScreen == kPortScreen) {
        // The port screen shows one port per call, then goes on at once.
        int kind, number, protocol;
        bool failed;
        // With two ports, the screen is entered at port 0, the next call shows port 1, and the one
        // after finds no port 2 and goes on to screen 13.
        m_bootPort++;
        if (Outlets().Port(m_bootPort, &kind, &number, &protocol, &failed)) next = kPortScreen;
    }
    if (next == kPortScreen && m_bootScreen != kPortScreen) {
        m_bootPort = 0;
        int kind, number, protocol;
        bool failed;
        // With no port at all, the port screen is passed over.
        if (!Outlets().Port(0, &kind, &number, &protocol, &failed)) next = kPortScreen + 1;
    }
    if (next > kLastBootScreen) {
        m_bootScreen = 0;
        m_bootPort = 0;
        return true;
    }
    m_bootScreen = next;
    char text[160];
    BootScreenText(next, text, sizeof text);
    if (text[0]) {
        Fill(m_output, kOff);
        DrawSystemText(text, 0, 0, kFullOn);
        Outlets().ConsoleWrite(text);
        Outlets().ConsoleWrite("\r\n");
    }
    return false;
}

void CZ5Display::DisplayDefrag() {
    Fill(m_output, kOff);
    DrawSystemText("Mem Check...", 0, 0, kFullOn);
}
