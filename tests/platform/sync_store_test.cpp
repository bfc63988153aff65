// The start-up synchronisation between card and flash, run over the
// in-memory document store: which copy wins, what each side holds after,
// the console lines and the restart decision.
#include <functional>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "platform/system_manager.h"
#include "support/clock_monitor_double.h"
#include "support/elf_image.h"
#include "support/xml_fixture.h"

namespace {

namespace mem = docstore::mem;

constexpr uint32_t kT = 1200000000;  // even: a card time keeps whole seconds

// Card times hold the full year and months from 1, while tm counts years from 1900 and months from
// 0, hence the two offsets. seconds() is the way back.
docstore::CardTime stamp(int64_t seconds) {
    struct tm t {};
    utc_breakdown(seconds, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

int64_t seconds(const docstore::CardTime& c) { return utc_seconds(c.year, c.month, c.day, c.hour, c.minute, c.second); }

// ASSERT needs a function returning void, and on failure it leaves only this helper: the test
// itself runs on without the file.
void flash(const char* name, const std::string& text, uint32_t time, const char* flags = "") {
    ASSERT_EQ(0, docstore::FlashAddDated(name, flags, text.data(), text.size(), time));
}

void card(const char* name, const std::string& text, int64_t time) {
    mem::card()[name] = text;
    mem::cardStamps()[name] = stamp(time);
}

std::string flash_text(const char* name) {
    auto it = mem::flash().find(name);
    return it == mem::flash().end() ? "<none>" : it->second.data;
}
uint32_t flash_time(const char* name) {
    auto it = mem::flash().find(name);
    return it == mem::flash().end() ? 0 : it->second.modified;
}
std::string card_text(const char* name) {
    auto it = mem::card().find(name);
    return it == mem::card().end() ? "<none>" : it->second;
}
int64_t card_time(const char* name) {
    auto it = mem::cardStamps().find(name);
    return it == mem::cardStamps().end() ? -1 : seconds(it->second);
}
// The event log, wherever it was written.
std::string log_text() { return flash_text("LOG.XML") + card_text("LOG.XML"); }

const std::string kFlashCfg = "<CFG ds=\"flash\"></CFG>";
const std::string kCardCfg = "<CFG ds=\"card!\"></CFG>";  // same size as kFlashCfg

// Puts the store, the clock and console double and the sync mode in a known state before each
// test. g_SystemManager outlives the fixture, so its mode is also reset on the way out, or
// kSyncFlashWins could carry over.
class SyncOverStore : public XmlStore {
protected:
    void SetUp() override {
        XmlStore::SetUp();
        clock_double::reset();
        g_SystemManager.SetSyncMode(0);
        mem::setCardReady(true);
    }
    void TearDown() override {
        g_SystemManager.SetSyncMode(0);
        XmlStore::TearDown();
    }
};

TEST_F(SyncOverStore, ConfigGoesToTheNewerSideAndOnlyACardCopyAsksForARestart) {
    struct Case {
        const char* name;
        std::function<void()> given;
        bool restart;
        std::string flash, card;  // CONFIG.XML after
        uint32_t flashTime;
        int64_t cardTime;
    };
    const Case cases[] = {
        {"newer card copy",
         [] {
             // Sixteen seconds apart counts as a different file, while the rows with 15 stay
             // untouched. Flash takes over the card's time too, which leaves both sides equal.
             flash("CONFIG.XML", kFlashCfg, kT);
             card("CONFIG.XML", kCardCfg, kT + 16);
         },
         true, kCardCfg, kCardCfg, kT + 16, kT + 16},
        {"15 seconds apart is the same file",
         [] {
             flash("CONFIG.XML", kFlashCfg, kT);
             card("CONFIG.XML", kCardCfg, kT + 15);
         },
         false, kFlashCfg, kCardCfg, kT, kT + 15},
        {"15 seconds older is the same file",
         [] {
             flash("CONFIG.XML", kFlashCfg, kT);
             card("CONFIG.XML", kCardCfg, kT - 15);
         },
         false, kFlashCfg, kCardCfg, kT, kT - 15},
        {"same time, other size",
         [] {
             // The times agree, so the 6 bytes of "<CFG/>" against 22 in flash are what makes the
             // copy happen.
             flash("CONFIG.XML", kFlashCfg, kT);
             card("CONFIG.XML", "<CFG/>", kT);
         },
         true, "<CFG/>", "<CFG/>", kT, kT},
        {"older card copy still wins",
         [] {
             // The gap counts in both directions: the card is 16 seconds older, yet its copy
             // replaces flash, and the flash time moves back to kT - 16.
             flash("CONFIG.XML", kFlashCfg, kT);
             card("CONFIG.XML", kCardCfg, kT - 16);
         },
         true, kCardCfg, kCardCfg, kT - 16, kT - 16},
        {"flash only: written to the card with its time", [] { flash("CONFIG.XML", kFlashCfg, kT); }, false, kFlashCfg,
         kFlashCfg, kT, kT},
        {"card only: left alone", [] { card("CONFIG.XML", kCardCfg, kT); }, false, "<none>", kCardCfg, 0, kT},
        {"corrupt card entry: replaced by the flash copy",
         [] {
             flash("CONFIG.XML", kFlashCfg, kT);
             // At 100 seconds newer this copy would win if it were intact; the damage turns the
             // direction round.
             card("CONFIG.XML", kCardCfg, kT + 100);
             mem::corruptCardFile("CONFIG.XML");
         },
         false, kFlashCfg, kFlashCfg, kT, kT},
        {"sync setting: the flash copy wins",
         [] {
             // Setting the mode here works because given() runs after the loop's own reset to 0.
             // The card is 1000 seconds newer, which mode 0 would let win.
             g_SystemManager.SetSyncMode(CSystemManager::kSyncFlashWins);
             flash("CONFIG.XML", kFlashCfg, kT);
             card("CONFIG.XML", kCardCfg, kT + 1000);
         },
         false, kFlashCfg, kFlashCfg, kT, kT},
        {"no card",
         [] {
             mem::setCardReady(false);
             flash("CONFIG.XML", kFlashCfg, kT);
             card("CONFIG.XML", kCardCfg, kT + 1000);
         },
         false, kFlashCfg, kCardCfg, kT, kT + 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clean state first, then the row's own set-up: given() may override the card's readiness
        // and the sync mode, which resets placed after it would undo.
        mem::reset();
        mem::setCardReady(true);
        clock_double::reset();
        g_SystemManager.SetSyncMode(0);
        c.given();
        EXPECT_EQ(c.restart, g_SystemManager.SyncFiles());
        EXPECT_EQ(c.restart ? "SDCard config update reset\n" : "", clock_double::console());
        EXPECT_EQ(c.flash, flash_text("CONFIG.XML"));
        EXPECT_EQ(c.flashTime, flash_time("CONFIG.XML"));
        EXPECT_EQ(c.card, card_text("CONFIG.XML"));
        EXPECT_EQ(c.cardTime, card_time("CONFIG.XML"));
        EXPECT_EQ(0, mem::parseBufferHeld()) << "the transfer buffer is given back";
    }
}

// What a start would not take as a configuration never replaces the flash
// copy, and asks for no restart: else the card copy, still different, would
// be taken again at every start.
TEST_F(SyncOverStore, CardConfigThatIsNoConfigurationIsRefused) {
    // Each entity after the first holds ten references to the one before: a is 10 letters, b
    // expands to 100, and j comes to 10^10 characters, from a file of under 500 bytes.
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE CFG [<!ENTITY a \"aaaaaaaaaa\">";
    for (char c = 'b'; c <= 'j'; c++) {
        std::string prev(1, char(c - 1));
        bomb += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; i++) bomb += "&" + prev + ";";
        bomb += "\">";
    }
    bomb += "]><CFG ds=\"&j;\"></CFG>";
    // The truncated text ends in "</C". The binary one needs its length of 9 spelled out because
    // it holds a zero byte, and its literal is split since \x7f followed by E would be read as one
    // longer hex escape.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"truncated", kCardCfg.substr(0, kCardCfg.size() - 3)},
        {"not well-formed", "<CFG ds=\"x\"><ADDR></CFG>"},
        {"empty", ""},
        {"binary", std::string("\x7f"
                               "ELF\x01\x02\x00\xff\xfe",
                               9)},
        {"entity bomb", bomb},
        {"another root element", "<PL><ENT name=\"A.OMS\"/></PL>"},
        {"root never closed in its state", "<CFG ds=\"x\"><KVOR></KVOR></CFG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mem::reset();
        mem::setCardReady(true);
        clock_double::reset();
        // The card copy below is 100 seconds newer and would be taken if its text were valid, so
        // only the content can cause the refusal.
        flash("CONFIG.XML", kFlashCfg, kT, "p");
        card("CONFIG.XML", c.text, kT + 100);
        EXPECT_FALSE(g_SystemManager.SyncFiles());
        EXPECT_EQ(kFlashCfg, flash_text("CONFIG.XML"));
        EXPECT_EQ(kT, flash_time("CONFIG.XML"));
        EXPECT_EQ("p", mem::flash()["CONFIG.XML"].flags);
        EXPECT_EQ(c.text, card_text("CONFIG.XML")) << "the operator's file is left to look at";
        EXPECT_NE(std::string::npos, clock_double::console().find("SDCard CONFIG.XML refused"))
            << clock_double::console();
        // The log gives the size in bytes before the name: the truncated text is logged as "SDCARD
        // FILE REFUSED = 19 CONFIG.XML".
        EXPECT_NE(std::string::npos,
                  log_text().find("SDCARD FILE REFUSED = " + std::to_string(c.text.size()) + " CONFIG.XML"))
            << log_text();
        EXPECT_EQ(0, mem::parseBufferHeld());
    }
}

TEST_F(SyncOverStore, CardSystemFileThatIsNoSystemStateIsRefused) {
    for (const std::string text : {"<SYS><DIM mod=\"1\"", "<CFG></CFG>", "\x01\x02"}) {
        SCOPED_TRACE(text);
        mem::reset();
        mem::setCardReady(true);
        clock_double::reset();
        flash("SYSTEM.XML", "<SYS/>", kT);
        card("SYSTEM.XML", text, kT + 100);
        EXPECT_FALSE(g_SystemManager.SyncFiles());
        EXPECT_EQ("<SYS/>", flash_text("SYSTEM.XML"));
        EXPECT_NE(std::string::npos, clock_double::console().find("SDCard SYSTEM.XML refused"));
        EXPECT_NE(std::string::npos, log_text().find("SYSTEM.XML")) << log_text();
    }
}

TEST_F(SyncOverStore, RefusalsNameTheFile) {
    // Larger than the transfer buffer: refused, the log says which file.
    flash("SYSTEM.XML", "<SYS/>", kT);
    // One byte over the buffer is enough. The size is reported instead of the content: the entry
    // says TOO LARGE, not REFUSED, although blanks alone are no document either.
    card("SYSTEM.XML", std::string(docstore::kParseBufferSize + 1, ' '), kT + 100);
    EXPECT_FALSE(g_SystemManager.SyncFiles());
    EXPECT_EQ("<SYS/>", flash_text("SYSTEM.XML"));
    EXPECT_NE(
        std::string::npos,
        log_text().find("SDCARD FILE TOO LARGE = " + std::to_string(docstore::kParseBufferSize + 1) + " SYSTEM.XML"))
        << log_text();

    // A firmware image with none in flash stays where it is, with a word.
    mem::reset();
    mem::setCardReady(true);
    clock_double::reset();
    // A card image can replace one that flash already holds under that name, but it is not added
    // as a new file.
    card("QB20139.EXE", "an image", kT);
    EXPECT_FALSE(g_SystemManager.SyncFiles());
    EXPECT_EQ("<none>", flash_text("QB20139.EXE"));
    EXPECT_NE(std::string::npos, clock_double::console().find("SDCard QB20139.EXE ignored: none in flash\r\n"))
        << clock_double::console();
}

TEST_F(SyncOverStore, ResultsOfOneFile) {
    flash("SYSTEM.XML", "<SYS/>", kT);
    // The calls build on each other: the first copies flash to the card, so the second finds both
    // sides equal and Write_SDCard_File has nothing to write. Without a card the result is
    // kSyncNoCard, even for matching files.
    EXPECT_EQ(CSystemManager::kSyncFlashToCard, g_SystemManager.Sync_SDCard_File("SYSTEM.XML"));
    EXPECT_EQ(CSystemManager::kSyncUnchanged, g_SystemManager.Sync_SDCard_File("SYSTEM.XML"));
    EXPECT_FALSE(g_SystemManager.Write_SDCard_File("SYSTEM.XML")) << "the card holds the same file";
    mem::setCardReady(false);
    EXPECT_EQ(CSystemManager::kSyncNoCard, g_SystemManager.Sync_SDCard_File("SYSTEM.XML"));
}

TEST_F(SyncOverStore, CardCopyKeepsTheFlashFilesFlagLetters) {
    // The card side is given no flag letters, so the new flash entry must take over "bEp" from the
    // old one while text and time come from the card.
    flash("SYSTEM.XML", "<SYS/>", kT, "bEp");
    card("SYSTEM.XML", "<SYS a=\"1\"/>", kT + 100);
    EXPECT_FALSE(g_SystemManager.SyncFiles()) << "SYSTEM.XML asks for no restart";
    EXPECT_EQ("<SYS a=\"1\"/>", flash_text("SYSTEM.XML"));
    EXPECT_EQ("bEp", mem::flash()["SYSTEM.XML"].flags);
    EXPECT_EQ(kT + 100, flash_time("SYSTEM.XML"));
}

TEST_F(SyncOverStore, FailedFlashStoreKeepsTheCardCopyAndLogs) {
    flash("SYSTEM.XML", "<SYS/>", kT);
    card("SYSTEM.XML", "<SYS a=\"1\"/>", kT + 100);
    // Armed after flash(), which itself adds a SYSTEM.XML and is not meant to fail.
    mem::failAddOf("SYSTEM.XML");
    EXPECT_FALSE(g_SystemManager.SyncFiles());
    EXPECT_EQ("<SYS/>", flash_text("SYSTEM.XML"));
    EXPECT_EQ("<SYS a=\"1\"/>", card_text("SYSTEM.XML"));
    EXPECT_NE(std::string::npos, log_text().find("SDCARD SYNC ERROR = -1")) << log_text();
}

TEST_F(SyncOverStore, TranslationTableIsOnlyEverWrittenToTheCard) {
    flash("TRANSLATIONTABLE.HEX", "flash table", kT);
    // A card copy 100 seconds newer wins for SYSTEM.XML; here it is overwritten and the card's
    // time goes back to kT.
    card("TRANSLATIONTABLE.HEX", "newer card table", kT + 100);
    EXPECT_FALSE(g_SystemManager.SyncFiles());
    EXPECT_EQ("flash table", flash_text("TRANSLATIONTABLE.HEX"));
    EXPECT_EQ("flash table", card_text("TRANSLATIONTABLE.HEX"));
    EXPECT_EQ(int64_t(kT), card_time("TRANSLATIONTABLE.HEX"));
}

TEST_F(SyncOverStore, CardFirmwareMustPassTheImageCheck) {
    flash("QB20139.EXE", "old firmware", kT, "E");
    card("QB20139.EXE", "not an executable image", kT + 100);
    EXPECT_FALSE(g_SystemManager.SyncFiles());
    EXPECT_EQ("old firmware", flash_text("QB20139.EXE"));
    EXPECT_EQ("SDCard QB20139.EXE refused: not a usable firmware image, flash copy kept\r\n", clock_double::console());
    // 23 is the length in bytes of the text put on the card above.
    EXPECT_NE(std::string::npos, log_text().find("SDCARD FIRMWARE REFUSED = 23 QB20139.EXE")) << log_text();
}

TEST_F(SyncOverStore, CardFirmwareIsStoredAndConfigIsStoredAgainWithItsTime) {
    auto bytes = testimg::elf(2, ".z5_rev_id", "QB20139 FIRMWARE REV 3.10");
    std::string image(bytes.begin(), bytes.end());
    // CONFIG.XML is equal on both sides and starts without flags, so nothing about it asks for a
    // copy. That makes the "p" at the end the proof that the firmware update stored it again, as
    // its text and time look the same as before.
    flash("CONFIG.XML", kFlashCfg, kT);
    card("CONFIG.XML", kFlashCfg, kT);
    flash("QB20139.EXE", "old firmware", kT, "E");
    card("QB20139.EXE", image, kT + 100);
    EXPECT_TRUE(g_SystemManager.SyncFiles());
    EXPECT_EQ("SDCard firmware update reset\n", clock_double::console());
    EXPECT_EQ(image, flash_text("QB20139.EXE"));
    EXPECT_EQ(kT + 100, flash_time("QB20139.EXE"));
    EXPECT_EQ("E", mem::flash()["QB20139.EXE"].flags);
    EXPECT_EQ(kFlashCfg, flash_text("CONFIG.XML"));
    EXPECT_EQ(kT, flash_time("CONFIG.XML"));
    EXPECT_EQ("p", mem::flash()["CONFIG.XML"].flags) << "stored again protected";
}

}  // namespace
