/*
 * Drives the shared g_Log object and judges it by the LOG.XML it leaves in the in-memory flash and
 * card stores. Each test sets the mask, maximum size, clock or card state, calls AddEntry, then
 * checks the stored text byte by byte, line by line or through expat. The flash log has a fixed
 * size, filled up with 0xFF and with no closing tag, while the card log grows and ends in </LOG>;
 * the helpers take a flag for that difference. Loops over cases clear or overwrite the store
 * first, because g_Log and the store live on between cases.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/scenario.h"
#include "support/xml_fixture.h"
#include "xml/expat.h"

namespace {

// AddEntry takes a plain char*, so literals need their const cast away. Writing through the result
// would be undefined behaviour, so this suits only calls that just read the text.
char* N(const char* s) { return const_cast<char*>(s); }

// Entry lines of a log text; every line must be a whole entry or a tag.
std::vector<std::string> Lines(const std::string& t) {
    // Splits on CRLF alone. A text that ends in CRLF gives no empty last element, so "<LOG>\r\n"
    // yields one line and line counts match entries plus tags.
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < t.size()) {
        std::size_t e = t.find("\r\n", at);
        if (e == std::string::npos) {
            out.push_back(t.substr(at));  // a broken last line shows up in the checks
            break;
        }
        out.push_back(t.substr(at, e - at));
        at = e + 2;
    }
    return out;
}

// With closed set, the last line has to be the closing tag; without it, a closing tag anywhere
// fails the entry check. The ASSERT leaves only this helper, so the calling test runs on after it
// fails.
void ExpectWholeEntries(const std::string& t, bool closed) {
    auto lines = Lines(t);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "<LOG>");
    for (std::size_t i = 1; i < lines.size(); i++) {
        if (closed && i + 1 == lines.size()) {
            EXPECT_EQ(lines[i], "</LOG>");
            continue;
        }
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        EXPECT_EQ(lines[i].rfind("<ENT sec=\"", 0), 0u) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].size() - 2), "/>") << lines[i];
    }
}

// Reads the ds attributes back through expat.
class DsReader : public CExpat {
public:
    std::vector<std::string> ds;
    void startElement(const char* name, const char** atts) override {
        // strcmp is nonzero for a different name, so the LOG element itself is passed over.
        if (std::strcmp(name, "ENT")) return;
        // expat hands attributes over as name and value in turn, ended by a null name, hence the
        // step of two. Values arrive with their entities already resolved.
        for (int i = 0; atts[i]; i += 2)
            if (!std::strcmp(atts[i], "ds")) ds.push_back(atts[i + 1]);
    }
};

class Log : public XmlStore {};

}  // namespace

TEST_F(Log, LevelMask) {
    // Types can belong to more than one bit: 9 and 11 are under both 0x01 and 0x04, so 0xFE still
    // keeps them while it loses 1, 2, 12 and 22. Types 0, 19, 20, 21, 23 and 24 pass under neither
    // 0x01 nor 0xFE, only under the full 0xFF.
    struct {
        unsigned char mask;
        std::vector<int> kept;
    } cases[] = {
        {0x00, {}},
        {0x01, {1, 2, 9, 11, 12, 22}},
        {0x02, {13, 14, 15, 16, 17}},
        {0x04, {3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {0x08, {18}},
        {0x05, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 22}},
        {0xFE, {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18}},
        {0xFF, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
    };
    for (auto& c : cases) {
        g_Log.SetLogLevel(c.mask);
        std::vector<int> kept;
        for (int t = 0; t <= 24; t++) {
            // Emptied for each type, so that the file count below tells about this one entry and
            // not an earlier one.
            docstore::mem::reset();
            int r = g_Log.AddEntry((unsigned char)t, N("x"));
            // CheckLevel takes no argument and answers for the entry just offered, so it has to be
            // asked after AddEntry.
            EXPECT_EQ(r, g_Log.CheckLevel());
            if (r) kept.push_back(t);
            // A refused entry must not even create the file.
            EXPECT_EQ(docstore::mem::flash().count("LOG.XML"), r ? 1u : 0u);
        }
        EXPECT_EQ(kept, c.kept) << "mask " << int(c.mask);
    }
}

TEST_F(Log, FirstFlashEntryExactBytes) {
    g_Log.SetMaxLogSize(1000);
    docstore::mem::setSeconds(1234567);
    ASSERT_EQ(g_Log.AddEntry(1, N("RESET")), 1);
    // Making the file writes an entry of its own, code 7 with the file name, ahead of the one
    // asked for.
    std::string expect =
        "<LOG>\r\n"
        "<ENT sec=\"1234567\" code=\"7\" ds=\"LOG.XML\"/>\r\n"
        "<ENT sec=\"1234567\" code=\"1\" ds=\"RESET\"/>\r\n";
    expect += std::string(1000 - expect.size(), '\xFF');
    EXPECT_EQ(docstore::mem::flash()["LOG.XML"].data, expect);
    // The first 0xFF marks the end of the used part. Here that is 7 + 44 + 42 = 93 bytes, and 93 *
    // 100 / 1000 gives 9.
    EXPECT_EQ(g_Log.GetPerLog(), (expect.find('\xFF') * 100) / 1000);

    // A second entry is appended; a changed maximum restarts the file.
    ASSERT_EQ(g_Log.AddEntry(4, nullptr), 1);
    // A null text is logged as an empty ds.
    EXPECT_NE(flashText("LOG.XML").find("code=\"4\" ds=\"\"/>\r\n"), std::string::npos);
    g_Log.SetMaxLogSize(2000);
    ASSERT_EQ(g_Log.AddEntry(5, N("M")), 1);
    EXPECT_EQ(docstore::mem::flash()["LOG.XML"].data.size(), 2000u);
    // The RESET and code 4 entries are gone, since the file was made anew at the new size.
    EXPECT_EQ(Lines(flashText("LOG.XML")).size(), 3u);  // header, code 7, entry
}

TEST_F(Log, TextCutTo110AndEscaped) {
    std::string longText(200, 'a');
    g_Log.AddEntry(1, longText.data());
    // The limit counts characters of the text given, so 110 of the 200 remain.
    EXPECT_NE(flashText("LOG.XML").find("ds=\"" + std::string(110, 'a') + "\"/>"), std::string::npos);

    const char odd[] = "A&B \"q\" <tag> 'x'";
    for (bool card : {false, true}) {
        docstore::mem::reset();
        docstore::mem::setCardReady(card);
        g_Log.AddEntry(1, N(odd));
        // Only the flash text needs the closing tag added before a parser will accept it.
        std::string t = card ? docstore::mem::card()["LOG.XML"] : flashText("LOG.XML") + "</LOG>\r\n";
        DsReader r;
        r.XML_Reset();
        ASSERT_EQ(XML_Parse(r.parser(), t.data(), int(t.size()), 1), XML_STATUS_OK) << t;
        // The first value comes from the code 7 entry of the new file. The second has to equal the
        // raw text, which shows that the escaping is undone exactly by a parser.
        EXPECT_EQ(r.ds, (std::vector<std::string>{"LOG.XML", odd}));
        EXPECT_WELL_FORMED(t);
    }
}

// The ds texts of a log file, through expat (a flash log gets its closing tag).
static std::vector<std::string> DsOf(std::string t, bool card) {
    // The text was passed by value, so the caller's copy stays as stored.
    if (!card) t += "</LOG>\r\n";
    DsReader r;
    r.XML_Reset();
    EXPECT_EQ(XML_Parse(r.parser(), t.data(), int(t.size()), 1), XML_STATUS_OK) << t;
    return r.ds;
}

// Entries made at start-up before the card is mounted reach the card's log
// once it is, before later ones; with no card they stay in flash only.
TEST_F(Log, StartUpEntriesBeforeTheMountReachTheCard) {
    using Texts = std::vector<std::string>;
    auto add = [](const std::string& t) { g_Log.AddEntry(11, const_cast<char*>(t.c_str())); };
    auto mount = [] { docstore::mem::setCardReady(true); };
    auto settle = [] { g_Log.CardSettled(); };
    Texts many;
    // Two more than can be held, so exactly two are left for the count line that follows the held
    // ones.
    for (int i = 0; i < CLogManager::kHeldMax + 2; i++) many.push_back("E" + std::to_string(i));
    Texts kept(many.begin(), many.begin() + CLogManager::kHeldMax);
    kept.push_back("2 START-UP ENTRIES ONLY IN THE FLASH LOG");
    struct Case {
        const char* name;
        std::function<void()> steps;  // after HoldForCard, before "RESET"
        Texts card, flash;            // ds texts after the LOG.XML line
    };
    const Case cases[] = {
        {"mounted",
         [&] {
             add("A");
             add("B");
             mount();
             settle();
         },
         {"A", "B", "RESET"},
         {"A", "B"}},
        {"an entry between the mount and settling comes after them",
         [&] {
             // A is made without a card and so lands in flash as well as being held. C comes with
             // the card ready and goes to the card alone, yet behind A.
             add("A");
             mount();
             add("C");
             settle();
         },
         {"A", "C", "RESET"},
         {"A"}},
        {"no card: flash only",
         [&] {
             add("A");
             // Settling without a card gives up what was held: the card mounted afterwards gets
             // RESET but not A.
             settle();
             mount();
         },
         {"RESET"},
         {"A"}},
        {"more than are kept: counted",
         [&] {
             for (const auto& t : many) add(t);
             mount();
             settle();
         },
         [&] {
             // Built in place by a lambda called at once: the held entries, the count line, then
             // RESET. The flash list is the full set, since nothing is dropped there.
             Texts t = kept;
             t.push_back("RESET");
             return t;
         }(),
         many},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This must also unmount the card the previous case mounted, or A would go straight to the
        // card and be missing from flash.
        docstore::mem::reset();
        // Starts the holding again for each case, because the previous one ended it by settling.
        g_Log.HoldForCard();
        c.steps();
        g_Log.AddEntry(1, N("RESET"));
        // Both files are made during the case, so both begin with the code 7 entry.
        Texts card{"LOG.XML"}, flash{"LOG.XML"};
        card.insert(card.end(), c.card.begin(), c.card.end());
        flash.insert(flash.end(), c.flash.begin(), c.flash.end());
        EXPECT_EQ(DsOf(docstore::mem::card()["LOG.XML"], true), card);
        EXPECT_EQ(DsOf(flashText("LOG.XML"), false), flash);
    }
}

TEST_F(Log, TextCutOnACharacterBoundaryAndLineEndsKept) {
    auto cases = CutCases(kLogTextMax);
    // A parser turns a literal tab or line end in an attribute into a space, so these survive only
    // when written as character references.
    cases.push_back({"a\tb\nc\rd", "a\tb\nc\rd"});
    for (const auto& [value, kept] : cases) {
        SCOPED_TRACE(value);
        docstore::mem::reset();
        g_Log.AddEntry(1, N(value.c_str()));
        std::string t = flashText("LOG.XML") + "</LOG>\r\n";
        std::vector<std::string> got;
        ASSERT_TRUE(AttrValues(t, "ENT", "ds", &got)) << t;
        ASSERT_FALSE(got.empty());
        // The newest entry is the last; the code 7 entry comes before it.
        EXPECT_EQ(got.back(), kept);
    }
}

TEST_F(Log, FlashWrapKeepsWholeNewestEntries) {
    g_Log.SetMaxLogSize(1000);
    bool wrapped = false;
    for (int i = 0; i < 60; i++) {
        // Adds 0 to 30 ampersands, each five bytes once escaped, so entry lengths vary by up to
        // 150 bytes and the end of the file is met at different offsets.
        std::string text = "entry " + std::to_string(i) + std::string(std::size_t(i % 7) * 5, '&');
        docstore::mem::setSeconds(std::uint32_t(i));
        ASSERT_EQ(g_Log.AddEntry(4, text.data()), 1) << i;
        std::string t = flashText("LOG.XML");
        // The flash file is written in place, so its size never changes, wrap or not.
        ASSERT_EQ(docstore::mem::flash()["LOG.XML"].data.size(), 1000u);
        ExpectWholeEntries(t, false);
        auto lines = Lines(t);
        // Newest last; after a wrap the restart mark sits just before the entry that caused it.
        EXPECT_NE(lines.back().find("ds=\"entry " + std::to_string(i)), std::string::npos);
        if (t.find("code=\"8\"") != std::string::npos) {
            if (!wrapped) {
                // Looked at only when the mark first appears, because later entries push it away
                // from the second-last place.
                EXPECT_NE(lines[lines.size() - 2].find("code=\"8\" ds=\"LOG.XML\""), std::string::npos);
                EXPECT_WELL_FORMED(t + "</LOG>");
            }
            wrapped = true;
        }
    }
    EXPECT_TRUE(wrapped);
    EXPECT_WELL_FORMED(flashText("LOG.XML") + "</LOG>");
}

TEST_F(Log, CardWrapKeepsWholeNewestEntries) {
    docstore::mem::setCardReady(true);
    g_Log.SetMaxLogSize(1000);
    std::size_t longest = 0;
    for (int i = 0; i < 60; i++) {
        std::string text = "card " + std::to_string(i);
        ASSERT_EQ(g_Log.AddEntry(4, text.data()), 1);
        std::string t = docstore::mem::card()["LOG.XML"];
        longest = std::max(longest, t.size());
        EXPECT_LE(t.size(), 1000u);
        ExpectWholeEntries(t, true);
        auto lines = Lines(t);
        // The closing tag is last, so the newest entry is the line before it.
        EXPECT_NE(lines[lines.size() - 2].find("ds=\"" + text + "\""), std::string::npos);
    }
    std::string t = docstore::mem::card()["LOG.XML"];
    // Shows that the file really fills before it restarts; without this, a log restarted far too
    // early would pass the size check.
    EXPECT_GT(longest, 900u);
    EXPECT_EQ(t.find("code=\"7\""), std::string::npos);  // restarted
    EXPECT_WELL_FORMED(t);

    // A tail that is not the closing tag is appended to, not written over.
    docstore::mem::card()["LOG.XML"] = "<LOG>\r\n<ENT sec=\"0\" code=\"1\" ds=\"x\"/>\r\n";
    ASSERT_EQ(g_Log.AddEntry(1, N("y")), 1);
    t = docstore::mem::card()["LOG.XML"];
    // Both tags, x and y: the existing file was continued, so there is no code 7 entry.
    EXPECT_EQ(Lines(t).size(), 4u);
    ExpectWholeEntries(t, true);
}

TEST_F(Log, AFileLeftWithoutItsOpeningTagIsMadeAgain) {
    // The in-place file was made, then the power went before its first write.
    g_Log.SetMaxLogSize(1000);
    docstore::FlashAdd("LOG.XML", "i", nullptr, 1000);
    docstore::mem::setSeconds(1234567);
    ASSERT_EQ(g_Log.AddEntry(1, N("RESET")), 1);
    std::string t = flashText("LOG.XML");
    EXPECT_EQ(Lines(t), (std::vector<std::string>{"<LOG>", "<ENT sec=\"1234567\" code=\"7\" ds=\"LOG.XML\"/>",
                                                  "<ENT sec=\"1234567\" code=\"1\" ds=\"RESET\"/>"}));
    // A file that holds its tag is written on, not made again.
    ASSERT_EQ(g_Log.AddEntry(4, N("more")), 1);
    EXPECT_EQ(Lines(flashText("LOG.XML")).size(), 4u);
}

TEST_F(Log, AppendFailureKeepsFile) {
    g_Log.AddEntry(1, N("one"));
    std::string before = docstore::mem::flash()["LOG.XML"].data;
    // Set after the first entry, which has to land so that there is a file to compare.
    docstore::mem::failNextAppend(-3);
    EXPECT_EQ(g_Log.AddEntry(1, N("two")), 0);
    EXPECT_EQ(docstore::mem::flash()["LOG.XML"].data, before);
}

TEST_F(Log, PerLogMaxClampAndClear) {
    EXPECT_EQ(g_Log.GetPerLog(), 0);  // no file
    g_Log.SetMaxLogSize(0);
    EXPECT_EQ(g_Log.GetPerLog(), 0);
    g_Log.AddEntry(1, N("x"));  // 0 means the default size
    EXPECT_EQ(docstore::mem::flash()["LOG.XML"].data.size(), 100000u);
    // The few bytes in use are far below one percent of 100000, and the division rounds down to 0.
    EXPECT_EQ(g_Log.GetPerLog(), 0);
    g_Log.SetMaxLogSize(10);
    EXPECT_EQ(g_Log.MaxLogSize(), kLogMaxLower);
    g_Log.SetMaxLogSize(0xFFFFFFFFu);
    EXPECT_EQ(g_Log.MaxLogSize(), kLogMaxUpper);
    // A file fuller than the maximum in force never reads above 100 %.
    g_Log.SetMaxLogSize(1000);
    // 5000 bytes without a single 0xFF against a maximum of 1000 would work out at 500 percent.
    docstore::FlashAdd("LOG.XML", "", std::string(5000, 'x').data(), 5000);
    EXPECT_EQ(g_Log.GetPerLog(), 100);
    EXPECT_EQ(g_Log.ClearLog(), 1);
    EXPECT_EQ(docstore::mem::flash().count("LOG.XML"), 0u);
}

// Not built on the Log fixture, so the test empties the store and sets mask and size itself.
class LogThreads : public scenario::Kernel {};

TEST_F(LogThreads, EightThreadsGiveWholeLines) {
    docstore::mem::reset();
    g_Log.SetLogLevel(0xFF);
    // The largest maximum keeps the log from wrapping, which would drop lines from the count at
    // the end.
    g_Log.SetMaxLogSize(kLogMaxUpper);
    boot([] {
        for (int k = 0; k < 8; k++) {
            // k is captured by value, since the threads run after the loop has moved on.
            scenario::spawn("logger", 10, 10, [k] {
                for (int i = 0; i < 200; i++) {
                    std::string t = "thread " + std::to_string(k) + " entry " + std::to_string(i);
                    g_Log.AddEntry(1, t.data());
                    // Yielding after every third entry and sleeping a tick after every fiftieth
                    // mixes the threads' entries, so a line shared by two of them would show.
                    if (i % 3 == 0) tx_thread_relinquish();
                    if (i % 50 == 0) tx_thread_sleep(1);
                }
            });
        }
    });
    sim::run_ticks(100);
    std::string t = flashText("LOG.XML");
    ExpectWholeEntries(t, false);
    // The total also proves that all eight threads finished within the ticks run.
    EXPECT_EQ(Lines(t).size(), 1u + 1u + 1600u);  // header, code 7, entries
}

// A card entry cut at any byte (its length on the card the old one, or
// covering what landed) leaves a tail the next entry mends: the file is
// whole again, every earlier entry kept, the cut one whole or gone.
TEST_F(Log, CardEntryCutAtAnyByteIsMendedByTheNext) {
    docstore::mem::setCardReady(true);
    g_Log.SetMaxLogSize(100000);
    ASSERT_EQ(g_Log.AddEntry(1, N("first")), 1);
    ASSERT_EQ(g_Log.AddEntry(1, N("second")), 1);
    const std::string before = docstore::mem::card()["LOG.XML"];
    const std::string cutLine = "<ENT sec=\"0\" code=\"4\" ds=\"cut &amp; torn\"/>\r\n";
    // A new entry is written over the old closing tag and brings its own, so one write is 45 + 8 =
    // 53 bytes. The cuts run from 0, nothing landed, to 53, everything landed.
    const std::size_t written = cutLine.size() + std::strlen("</LOG>\r\n");
    for (bool keepsSize : {true, false}) {
        for (std::size_t at = 0; at <= written; at++) {
            SCOPED_TRACE((keepsSize ? "length kept, cut after " : "length grown, cut after ") + std::to_string(at));
            docstore::mem::card()["LOG.XML"] = before;
            docstore::mem::cutNextCardWrite(at, keepsSize);
            // The result is left unchecked, as only the state after the next entry matters.
            g_Log.AddEntry(4, N("cut & torn"));
            ASSERT_EQ(g_Log.AddEntry(4, N("next")), 1);
            const std::string t = docstore::mem::card()["LOG.XML"];
            ExpectWholeEntries(t, true);
            // The 8 bytes left out are the old closing tag, which the write replaces.
            EXPECT_EQ(t.compare(0, before.size() - 8, before, 0, before.size() - 8), 0) << "earlier entries kept";
            const std::string rest = t.substr(before.size() - 8);
            const std::string next = "<ENT sec=\"0\" code=\"4\" ds=\"next\"/>\r\n</LOG>\r\n";
            // From byte 45 on both outcomes are allowed: the line may have landed whole, but if
            // the card kept the old length, the part beyond it is out of reach.
            EXPECT_TRUE(rest == next || rest == cutLine + next) << rest;
            // Whole lines of the cut entry come through only when it landed whole.
            if (at < cutLine.size()) {
                EXPECT_EQ(rest, next);
            }
            EXPECT_WELL_FORMED(t);
        }
    }
}

// Torn files the mend meets: cut where the file was made, zeros where the
// card grew the file before the bytes landed, nothing but the opening tag.
TEST_F(Log, TornCardFilesAreMadeWholeByTheNextEntry) {
    docstore::mem::setCardReady(true);
    // The one entry that must outlive the mend wherever it stands whole in front of the damage.
    const std::string entry = "<ENT sec=\"0\" code=\"1\" ds=\"old\"/>\r\n";
    struct Case {
        const char* name;
        std::string text;
        bool kept;  // the old entry stays
    } cases[] = {
        {"empty", "", false},
        {"half an opening tag", "<LO", false},
        {"an opening tag alone", "<LOG>\r\n", false},
        {"a torn first entry", "<LOG>\r\n<ENT sec", false},
        {"zeros after an entry", "<LOG>\r\n" + entry + std::string(40, '\0'), true},
        {"zeros inside the last line", "<LOG>\r\n" + entry + "<ENT sec=\"1\"" + std::string(5, '\0') + "/>\r\n", true},
        {"a closing tag alone", "</LOG>\r\n", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Put straight into the store, so the next AddEntry finds the damage as a power cut would
        // leave it.
        docstore::mem::card()["LOG.XML"] = k.text;
        ASSERT_EQ(g_Log.AddEntry(1, N("new")), 1);
        const std::string t = docstore::mem::card()["LOG.XML"];
        ExpectWholeEntries(t, true);
        EXPECT_EQ(t.find("ds=\"old\"") != std::string::npos, k.kept) << t;
        EXPECT_NE(t.find("ds=\"new\"/>\r\n</LOG>\r\n"), std::string::npos) << t;
        // Catches what the line check cannot: a line with zeros inside still starts and ends like
        // an entry, but a zero byte is not allowed in XML.
        EXPECT_WELL_FORMED(t);
    }
}
