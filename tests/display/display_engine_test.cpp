// The display engine on the board's display models: output sections, message
// loading and frame selection, the display step's states, modes, test
// patterns and boot screens. Steps are called one by one (no kernel) except
// where the hold timer and the task are the point (display_task_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/display_modes.h"
#include "display/message_name.h"
#include "display/z5display.h"
#include "hw/display_logic.h"
#include "hw/monitor.h"
#include "platform/restart_reason.h"
#include "sim_board.h"
#include "support/display_engine_fixture.h"
#include "support/fat_fixture.h"
#include "support/monitor_fixture.h"
#include "xml/config_layout.h"

namespace dl = hw::display_logic;
using displaytest::Outlets;

namespace {

// Remembers the text it was last asked to draw.
class Probe : public CZ5Display {
public:
    // The text is copied by its count, so it needs no terminator, and the copy is taken before the
    // base class draws. Passes with draw false, runs of other kinds and null text leave the
    // earlier value standing, so shown keeps the last text drawn.
    void OnRenderText(bool draw) override {
        if (draw && m_Message.runKind == run_kind::kText && m_Message.run.text.text)
            shown.assign(m_Message.run.text.text, m_Message.run.text.count);
        CZ5Display::OnRenderText(draw);
    }
    std::string shown;
    uint8_t Faces() const { return m_faces; }
    // This gives the address of the message's own port, so a test can check identity rather than
    // equal contents.
    const CIOPort* MessagePort() const { return &m_Message.ioPort; }
    void FillOutput(uint32_t colour) { Fill(m_output, colour); }
};

// The fixture joins the simulated board, the recorded outlets and one display. Most tests call
// Make, store messages with Flash, then drive the display with LoadNextMessage or DisplayIt and
// read the result back through Pixel, out_ and the logic's registers.
class Engine : public montest::Monitor {
protected:
    void SetUp() override { montest::Monitor::SetUp(); }
    // One step; a run that ends (restart, exit) is recorded.
    void Step() {
        // A restart or an exit does not return on the real board; here it arrives as an exception.
        // Catching it lets the test go on and look at how the run ended, and a step that ends
        // normally adds nothing to ends_.
        try {
            d_->DisplayIt();
        } catch (const montest::Ended& e) {
            ends_.emplace_back(e.how, e.value);
        }
    }
    // A display of rows x columns at depth, configured on the board.
    void Make(uint32_t rows, uint32_t columns, uint8_t depth, uint8_t rate = 120) {
        // A second call in one test replaces the display but keeps out_ and ends_, so logs and
        // recorded ends carry over.
        d_ = std::make_unique<Probe>();
        // Outlets, card source, frame rate and driver hook are all set before Configure, which
        // already works with them. A null card source leaves flash as the place messages are
        // loaded from.
        d_->SetOutlets(&out_);
        d_->SetCardMedia(nullptr);
        d_->SetFrameRate(rate);
        d_->Driver().SetHooks({[](const char*) { return 1; }, nullptr});
        d_->Configure(nullptr, rows, columns, depth, 220, 16, 16, nullptr, nullptr);
        d_->ClearCalibrationStep();
    }
    // The bytes of a pixel are stored lowest first, so the loop runs from the highest byte down:
    // 00 00 FD at depth 24 reads as 0xFD0000, and 00 FC at depth 15 as 0xFC00. The coordinates are
    // not checked, so the caller must stay inside the image.
    uint32_t Pixel(int x, int y) {
        CImage& o = d_->OutputImage();
        uint32_t v = 0;
        for (int b = o.bytesPerPixel - 1; b >= 0; b--)
            v = v << 8 | o.data[(std::size_t(y) * o.width + std::size_t(x)) * o.bytesPerPixel + std::size_t(b)];
        return v;
    }
    // An older file of the name is removed first, so a test can store a name again. The length
    // comes from the string and not from a terminator, which lets contents with zero bytes, such
    // as bit planes, go in whole.
    void Flash(const std::string& name, const std::string& bytes) {
        mon_tfsunlink(name.c_str());
        ASSERT_EQ(0, mon_tfsadd(name.c_str(), "", "", reinterpret_cast<const unsigned char*>(bytes.data()),
                                int(bytes.size())));
    }

    // Members are destroyed in reverse order, so the display goes before the outlets and the board
    // it points to. Moving d_ above them would leave it with dangling pointers during its
    // destruction.
    sim::Board board_;
    Outlets out_;
    std::unique_ptr<Probe> d_;
    std::vector<std::pair<sim::monitor::End, int>> ends_;
};

// ---- output sections ----

TEST_F(Engine, SectionsAreCheckedFittedAndWrittenToTheLogic) {
    CStypeManager m;
    CStype s;
    s.h = 0;
    s.w = 10;
    EXPECT_EQ(0, m.AddEntry(&s)) << "no rows";
    // The field is unsigned, so -4 is stored as 0xFFFFFFFC; it has to be refused and not taken as
    // a very tall section.
    s.h = uint32_t(-4);
    EXPECT_EQ(0, m.AddEntry(&s)) << "negative rows";
    s.h = 16;
    s.w = 80;
    // The same section is accepted twice, so duplicates are not refused. The two refusals above
    // used up no place, otherwise the second of these calls would already fail.
    EXPECT_EQ(1, m.AddEntry(&s));
    EXPECT_EQ(1, m.AddEntry(&s));
    EXPECT_EQ(0, m.AddEntry(&s)) << "a third section";

    struct Case {
        std::vector<CStype> sections;
        uint32_t rows, columns;
        uint16_t rowReg, columnReg;
    };
    // Each register holds sizes less one, the first section in the low byte and the second in the
    // high byte: 16 rows and 80 columns give 0x0F and 0x4F, and a second section of 32 by 64 adds
    // 0x1F and 0x3F above them. In the last case the section starts at column 350 of 384 and row
    // 120 of 128, so 34 columns and 8 rows remain, giving 0x21 and 0x07.
    const Case cases[] = {
        {{{7, 24, 16, 80, 0, 0, 0}}, 128, 384, 0x000F, 0x004F},
        {{{7, 24, 300, 80, 0, 0, 0}}, 512, 512, 0x00FF, 0x004F},                            // 256 at most
        {{{7, 24, 16, 80, 0, 0, 0}, {7, 24, 32, 64, 80, 0, 0}}, 128, 384, 0x1F0F, 0x3F4F},  // both sizes
        {{{7, 24, 16, 80, 350, 120, 0}}, 128, 384, 0x0007, 0x0021},                         // clipped to the sign
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rowReg);
        CStypeManager sections;
        for (const CStype& st : c.sections) ASSERT_EQ(1, sections.AddEntry(&st));
        // The sign's size is needed here for the clipping, so the sections are added first and
        // fitted in this one call. The registers belong to the board and each case overwrites what
        // the one before it wrote.
        sections.InitStypes(c.rows, c.columns);
        EXPECT_EQ(board_.display_logic().reg(dl::kRows), c.rowReg);
        EXPECT_EQ(board_.display_logic().reg(dl::kColumns), c.columnReg);
    }
}

TEST_F(Engine, SectionsOfFewBitsSetThePackedBitWhichBrightnessKeeps) {
    CStype s{1, 1, 8, 8, 0, 0, 0};
    d_ = std::make_unique<Probe>();
    d_->SetOutlets(&out_);
    // Sections must be in the manager before Configure, which is what writes them to the logic.
    d_->Sections().AddEntry(&s);
    d_->Configure(nullptr, 8, 8, 1, 220, 8, 8, nullptr, nullptr);
    EXPECT_TRUE(board_.display_logic().reg(dl::kControl) & 0x1000);
    // Brightness shares the control register with the packed bit, so the same bit is read before
    // and after the change.
    d_->Driver().SetBrightness(50);
    EXPECT_TRUE(board_.display_logic().reg(dl::kControl) & 0x1000) << "brightness keeps it";
}

TEST_F(Engine, EachSectionGoesOutAfterTheOnesBeforeIt) {
    d_ = std::make_unique<Probe>();
    d_->SetOutlets(&out_);
    d_->Driver().SetHooks({[](const char*) { return 1; }, nullptr});
    // Section a covers columns 0-7 of all four rows, and b covers columns 8-11 of rows 1 and 2.
    // Columns 8-11 of rows 0 and 3 belong to neither, so their bytes must not appear in what is
    // sent.
    CStype a{7, 24, 4, 8, 0, 0, 0}, b{7, 24, 2, 4, 8, 1, 0};
    d_->Sections().AddEntry(&a);
    d_->Sections().AddEntry(&b);
    d_->Configure(nullptr, 4, 12, 24, 220, 4, 4, nullptr, nullptr);
    d_->ClearCalibrationStep();
    d_->SetMode(7, 0, 0);  // the output image stays as drawn here
    CImage& o = d_->OutputImage();
    // The image has 4 x 12 x 3 = 144 bytes, fewer than 256, so each byte's value is its own offset
    // and a misplaced byte can be told from its neighbours.
    for (uint32_t i = 0; i < o.length; i++) o.data[i] = uint8_t(i);
    d_->DisplayIt();
    sim::charge(100'000'000);
    std::vector<uint8_t> expect;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            for (int c = 0; c < 3; c++) expect.push_back(uint8_t((y * 12 + x) * 3 + c));
    // The bytes of b follow directly on the 96 bytes of a, although they lie between them in the
    // image. The first is pixel (8,1), with the value (12 + 8) x 3 = 60.
    for (int y = 1; y < 3; y++)
        for (int x = 8; x < 12; x++)
            for (int c = 0; c < 3; c++) expect.push_back(uint8_t((y * 12 + x) * 3 + c));
    const uint8_t* f = board_.frame_memory().data();
    // The comparison covers 96 + 24 = 120 bytes; frame memory beyond them is not looked at.
    EXPECT_EQ(std::vector<uint8_t>(f, f + expect.size()), expect);
}

TEST_F(Engine, TheHeartbeatPixelSitsOnTheLastRowOfTheLastSection) {
    for (uint32_t h : {0u, 3u}) {
        SCOPED_TRACE(h);
        d_ = std::make_unique<Probe>();
        d_->SetOutlets(&out_);
        CStype a{7, 24, h, 8, 0, 0, 0};
        // With h of 0 no section is offered, so that pass covers a display without sections, where
        // the sign's own last row counts: row 7 of 8. With h of 3 the row is 2.
        if (h) d_->Sections().AddEntry(&a);
        d_->Configure(nullptr, 8, 8, 24, 220, 8, 8, nullptr, nullptr);
        for (int i = 0; i < 3; i++) d_->Heartbeat();
        // Blanking comes after the beats and before the drawing, so what is lit afterwards was
        // drawn by DisplayHeartbeat alone.
        d_->BlankDisplay();
        d_->DisplayHeartbeat();
        const int row = h ? int(h) - 1 : 7;
        EXPECT_EQ(Pixel(7, row), 0xFFFFFFu);
        EXPECT_EQ(Pixel(6, row), 0u) << "the network link is down";
    }
}

// With sections the heartbeat takes the second section's last row, however
// many are offered (the manager keeps two); one section gives its own.
TEST_F(Engine, TheHeartbeatRowIsTheSecondSectionsLastRow) {
    const CStype a{7, 24, 3, 8, 0, 0, 0}, b{7, 24, 5, 8, 0, 3, 0}, c{7, 24, 2, 8, 0, 8, 0};
    // The expected row is the section's height less one, without its y offset: b has 5 rows and
    // gives row 4 although it starts at row 3. In the last case a is the second one kept, so its 3
    // rows give row 2, and c is turned away.
    const struct {
        std::vector<CStype> offered;
        int row;
    } cases[] = {{{a}, 2}, {{a, b}, 4}, {{a, b, c}, 4}, {{b, a, c}, 2}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.offered.size() << " sections, row " << k.row);
        d_ = std::make_unique<Probe>();
        d_->SetOutlets(&out_);
        for (const CStype& s : k.offered) d_->Sections().AddEntry(&s);
        d_->Configure(nullptr, 10, 8, 24, 220, 8, 8, nullptr, nullptr);
        for (int i = 0; i < 3; i++) d_->Heartbeat();
        d_->BlankDisplay();
        d_->DisplayHeartbeat();
        // The whole last column is checked, so a pixel drawn for another section as well would
        // fail the test.
        for (int y = 0; y < 10; y++) EXPECT_EQ(Pixel(7, y), y == k.row ? 0xFFFFFFu : 0u) << "row " << y;
    }
}

// ---- names ----

TEST(MessageName, TheReplacementNameIsBounded) {
    struct Case {
        const char* name;
        std::size_t size;
        const char* tmp;     // null: no replacement
        const char* target;  // what the .TMP replaces
    };
    // TempName overwrites four characters from the first '.', so in A.B.Z5M the part ".B.Z"
    // becomes ".TMP" and "5M" is left over. ReplacedName instead swaps the last four characters
    // for ".Z5M", which turns A.TMP5M into A.T.Z5M. The last case needs nine bytes with its
    // terminator and is given eight.
    const Case cases[] = {
        {"NEWS.Z5M", 32, "NEWS.TMP", "NEWS.Z5M"}, {"A.B.Z5M", 32, "A.TMP5M", "A.T.Z5M"},  // the first '.' counts
        {"NEWS.Z", 32, "NEWS.TMP", "NEWS.Z5M"},  // a short tail is replaced whole
        {"NEWS", 32, nullptr, nullptr},          // no '.': nothing is swapped
        {"NEWS.Z5M", 8, nullptr, nullptr},       // does not fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char tmp[64], target[64];
        // The buffer is filled beforehand so that a write beyond the given size shows as a changed
        // 'x' in the first byte after it.
        std::memset(tmp, 'x', sizeof tmp);
        bool ok = message_name::TempName(c.name, tmp, c.size);
        EXPECT_EQ(ok, c.tmp != nullptr);
        EXPECT_EQ(tmp[c.size], 'x') << "nothing past the name";
        // A refused name has nothing further to compare, since no replacement name was made.
        if (!c.tmp) continue;
        EXPECT_STREQ(tmp, c.tmp);
        ASSERT_TRUE(message_name::ReplacedName(tmp, target, sizeof target));
        EXPECT_STREQ(target, c.target);
    }
}

// ---- message loading ----

TEST_F(Engine, FlashMessagesLoadAndABrokenOneLeavesThePlaylist) {
    Make(8, 16, 24);
    Flash("GOOD.Z5M", "<MS><FR><WD>a</WD></FR></MS>");
    // The closing tag of the message is left out, which is what makes this file broken.
    Flash("BAD.Z5M", "<MS><FR><WD>a</WD></FR>");
    out_.playlist = {{"BAD.Z5M", 7}, {"GOOD.Z5M", 8}, {"MISSING.Z5M", 9}};
    // One call tries one playlist entry. The broken file takes itself out of the playlist by its
    // id and returns 0; it does not go on to the good one, which needs the next call.
    EXPECT_EQ(0, d_->LoadNextMessage());
    EXPECT_EQ(out_.removed, (std::vector<uint32_t>{7}));
    ASSERT_EQ(out_.log.size(), 1u);
    EXPECT_EQ(out_.log[0], "3 BAD.Z5M");
    EXPECT_EQ(1, d_->LoadNextMessage());
    uint32_t id = 0;
    EXPECT_STREQ(d_->GetCurrentMessageName(&id), "GOOD.Z5M");
    EXPECT_EQ(id, 8u);
    EXPECT_EQ(0, d_->LoadNextMessage()) << "a missing flash file fails like a broken one";
    EXPECT_EQ(out_.removed, (std::vector<uint32_t>{7, 9}));
}

// An older generation's message (".OMS") is read in its control-code grammar
// and shows its graphic (".OGR", three bit planes) on the sign.
TEST_F(Engine, AnOlderMessageShowsItsGraphic) {
    Make(8, 16, 15);
    // There are three planes of 16 bytes, one byte per column, with bit 0 as the top row. Column
    // 4, for example, sets bit 4 in plane 4 % 3 = 1, at byte 20, and so lights pixel (4,4) in the
    // second colour.
    std::string planes(3 * 16, '\0');
    for (int x = 0; x < 16; x++)
        planes[size_t(x % 3) * 16 + size_t(x)] = char(1 << (x % 8));  // one colour bit per column
    Flash("LOGO.OGR", planes);
    // The literal is split after \x0c because a hex escape takes in all hex digits that follow, so
    // the two zeros would become part of it. The message names its graphic without the extension.
    Flash("PIC.OMS", std::string("\x0c"
                                 "00G99LOGO") +
                         std::string(13, '\0'));
    // The same bytes are stored under the newer extension. The name decides which grammar reads a
    // file, so this one is parsed as markup and must fail.
    Flash("PIC.Z5M", std::string("\x0c"
                                 "00G99LOGO") +
                         std::string(13, '\0'));
    Flash("BG.Z5M", "<MS><FR bg=\"16711680\" ht=\"5\"/></MS>");
    out_.playlist = {{"PIC.Z5M", 1}, {"PIC.OMS", 2}};
    EXPECT_EQ(0, d_->LoadNextMessage()) << "markup it is not";
    // The failed load used up the first playlist entry, so these steps take PIC.OMS and run until
    // its graphic stands on the sign.
    for (int i = 0; i < 400; i++) d_->DisplayIt();
    // Depth 15 (the renderer copies three-bit images into 6, 8 and 15 only).
    const uint32_t colours[] = {0xFC00, 0x03E0, 0x001F};
    // Each column is dark except for one pixel on the diagonal, which repeats after eight columns.
    // The last two columns are not compared.
    for (int x = 0; x < 14; x++)
        for (int y = 0; y < 8; y++) EXPECT_EQ(Pixel(x, y), y == x % 8 ? colours[x % 3] : 0u) << x << "," << y;
}

TEST_F(Engine, WithTheCardReadyVolatileNamesComeFromFlashAndTmpReplacesTheShownMessage) {
    // The lambda given to SetCardMedia captures nothing, so it reaches the card of this test
    // through a static pointer. The pointer is set again on every run because the card itself is a
    // local object.
    static fattest::Card* card;
    fattest::Card c(fattest::fat16_layout());
    ASSERT_EQ(FX_SUCCESS, c.open());
    card = &c;
    Make(8, 16, 24);
    d_->SetCardMedia([]() -> FX_MEDIA* { return &card->media; });
    const std::string v1 = "<MS><FR><WD>one</WD></FR></MS>", v2 = "<MS><FR><WD>two</WD></FR></MS>";
    Flash("VOLATILE\\A", v1);
    ASSERT_EQ(FX_SUCCESS, c.put("NEWS.Z5M", {v1.begin(), v1.end()}));
    // The three entries cover a volatile name, a card file and a volatile name in lower case,
    // which is not recognised as volatile and is therefore looked for on the card.
    out_.playlist = {{"VOLATILE\\A", 1}, {"NEWS.Z5M", 2}, {"volatile\\a", 3}};
    EXPECT_EQ(1, d_->LoadNextMessage()) << "from flash with the card ready";
    EXPECT_EQ(1, d_->LoadNextMessage());
    EXPECT_STREQ(d_->GetCurrentMessageName(), "NEWS.Z5M");
    // A host rewrote the shown message: the replacement waits as NEWS.TMP.
    ASSERT_EQ(FX_SUCCESS, c.put("NEWS.TMP", {v2.begin(), v2.end()}));
    // The replacement is carried out at this call, when NEWS.Z5M stops being the shown message,
    // even though loading the next entry fails. The .TMP file must be gone and its contents must
    // stand under the old name.
    EXPECT_EQ(0, d_->LoadNextMessage()) << "lower-case volatile names are card files";
    std::vector<std::string> names = c.list();
    EXPECT_EQ(std::count(names.begin(), names.end(), "NEWS.TMP"), 0);
    std::vector<uint8_t> now = c.get("NEWS.Z5M");
    EXPECT_EQ(std::string(now.begin(), now.end()), v2);
    EXPECT_TRUE(out_.removed.empty()) << "a card file that does not open stays in the playlist";
    EXPECT_EQ(0, d_->LoadNextMessage()) << "a missing card file is not looked for again at once";
    // Three entries were taken by four calls, so the last call returned without taking another
    // one.
    EXPECT_EQ(out_.next, 3) << "the playlist was not asked again";
    c.close();
}

TEST_F(Engine, AShownFileToBeDeletedGoesFromWhereItWasLoaded) {
    static fattest::Card* card;
    fattest::Card c(fattest::fat16_layout());
    ASSERT_EQ(FX_SUCCESS, c.open());
    card = &c;
    Make(8, 16, 24);
    d_->SetCardMedia([]() -> FX_MEDIA* { return &card->media; });
    const std::string m = "<MS><FR><WD>a</WD></FR></MS>";
    ASSERT_EQ(FX_SUCCESS, c.put("GONE.Z5M", {m.begin(), m.end()}));
    // The two names differ in where they load from: this one comes from flash even with the card
    // ready, while GONE.Z5M in the playlist comes from the card.
    Flash("VOLATILE\\GONE", m);
    Flash("GONE.Z5M", m);  // a flash file of the card file's name stays
    out_.playlist = {{"GONE.Z5M", 1}, {"VOLATILE\\GONE", 2}};
    ASSERT_EQ(1, d_->LoadNextMessage());
    // The call only marks the shown file for deletion. The file goes during the next
    // LoadNextMessage, so each check below follows such a load.
    d_->PlaylistChange(true);
    ASSERT_EQ(1, d_->LoadNextMessage());
    std::vector<std::string> names = c.list();
    EXPECT_EQ(std::count(names.begin(), names.end(), "GONE.Z5M"), 0);
    // The deletion went to the card, where the message was loaded from, and left the flash file of
    // the same name alone.
    EXPECT_NE(mon_tfsstat("GONE.Z5M"), nullptr);
    d_->PlaylistChange(true);
    // The result is not checked because the point is the deletion that the load carries out.
    d_->LoadNextMessage();
    EXPECT_EQ(mon_tfsstat("VOLATILE\\GONE"), nullptr);
    c.close();
}

TEST_F(Engine, WithoutACardTheFileBeingReceivedIsNotShown) {
    Make(8, 16, 24);
    Flash("UP.Z5M", "<MS><FR><WD>a</WD></FR></MS>");
    out_.playlist = {{"UP.Z5M", 1}};
    d_->SetReceivingFile("UP.Z5M");
    // The load is refused while the name matches the file being received, but the entry is not
    // removed. That is why the same playlist loads once the name is cleared.
    EXPECT_EQ(0, d_->LoadNextMessage());
    d_->SetReceivingFile("");
    EXPECT_EQ(1, d_->LoadNextMessage());
    EXPECT_TRUE(out_.removed.empty());
}

TEST_F(Engine, SelectingAFrameOfTheShownMessageShowsItAtTheNextStep) {
    Make(8, 16, 24);
    // The holds are not zero, since a zero hold would let a plain step move on to frame 2 without
    // any selection.
    Flash("THREE.Z5M", "<MS><FR ht=\"5\"><WD>1</WD></FR><FR ht=\"5\"><WD>2</WD></FR><FR ht=\"5\"><WD>3</WD></FR></MS>");
    EXPECT_EQ(1, d_->DoSelectFrame(2, 0, "")) << "no message yet";
    out_.playlist = {{"THREE.Z5M", 4}};
    d_->DisplayIt();
    EXPECT_EQ(d_->GetFrameCounter(), 1u);
    // The results tell the cases apart: 1 without a message, 2 for a frame the message does not
    // have, here 9 of 3, and 0 for a selection that is accepted. Frames are counted from 1.
    EXPECT_EQ(2, d_->DoSelectFrame(9, 0, ""));
    // The selection is only noted here; the counter and the text change in the following
    // DisplayIt.
    EXPECT_EQ(0, d_->DoSelectFrame(2, 0, ""));
    d_->DisplayIt();
    EXPECT_EQ(d_->GetFrameCounter(), 2u);
    EXPECT_EQ(d_->shown, "2");
}

// ---- the display step ----

TEST_F(Engine, AHoldOfZeroWithoutExitGoesStraightToTheNextFrame) {
    Make(8, 16, 24);
    Flash("TWO.Z5M", "<MS><FR ht=\"0\"><WD>1</WD></FR><FR ht=\"0\"><WD>2</WD></FR></MS>");
    out_.playlist = {{"TWO.Z5M", 1}};
    d_->DisplayIt();  // loads, first frame
    // The state is back at entry after the first frame, ready for the next one, because there is
    // no hold to wait in.
    EXPECT_EQ(d_->GetDisplayState(), CDisplay::kStateEntry);
    EXPECT_EQ(d_->GetFrameCounter(), 1u);
    d_->DisplayIt();  // done at once: no hold, no exit
    EXPECT_EQ(d_->GetFrameCounter(), 2u);
    EXPECT_FALSE(d_->TimerActive());
}

TEST_F(Engine, BrightnessZeroBlanksTheSignInEveryMode) {
    Make(4, 4, 24);
    d_->SetMode(2, 17, 0);
    // The pattern is full on, so a dark pixel can only come from the brightness. Blanking does not
    // end the mode: the pattern is back after the brightness rises, without another SetMode.
    out_.brightness = 0;
    d_->DisplayIt();
    EXPECT_EQ(Pixel(0, 0), 0u);
    out_.brightness = 100;
    d_->DisplayIt();
    EXPECT_EQ(Pixel(0, 0), 0xFFFFFFu & 0xFFFFFF);
}

// ---- modes ----

TEST_F(Engine, ModeChangesNameTheirSourceOnce) {
    Make(4, 4, 24);
    d_->SetMode(2, 5, 1);
    d_->SetMode(2, 5, 1);
    d_->SetMode(1, 0, 0);
    // Three changes leave one entry: the repeated command is not logged again, and the change with
    // a third argument of 0 names no source.
    EXPECT_EQ(out_.log, (std::vector<std::string>{"22 SRCE: PLRX CMND\n\r"}));
    d_->SetMode(2, 5, 0);
    EXPECT_STREQ(d_->GetCurrentMessageName(), "TEST_PATTERN");
    d_->SetMode(8, 0, 1);
    // Mode 8 acts at once by turning off the debug port and leaves the mode before it in force,
    // here test pattern mode.
    EXPECT_EQ(d_->GetMode(), 2) << "mode 8 is never stored";
    EXPECT_EQ(out_.debugPortOff, 1);
    d_->SetMode(1, 0, 0);
    EXPECT_STREQ(d_->GetCurrentMessageName(), "STANDBY");
    d_->SetMode(9, 0, 0);
    EXPECT_STREQ(d_->GetCurrentMessageName(), "DISPLAY_ERROR");
}

TEST_F(Engine, RestartModesBlankOrShowTheCleanUpScreenFirst) {
    Make(8, 64, 24);
    // The reason is cleared so that the value read below must have been set by this restart.
    set_restart_reason(0);
    d_->SetMode(10, 0, 0);
    // Mode 10 ends in its first step, and the image is blank by the time the restart is recorded.
    Step();
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(ends_[0].first, sim::monitor::End::Restart);
    EXPECT_EQ(restart_reason(), 2);
    for (int x = 0; x < 64; x++) EXPECT_EQ(Pixel(x, 7), 0u);

    set_restart_reason(0);
    d_->SetMode(3, 0, 0);
    // Mode 3 keeps its screen up for five steps and restarts in the sixth. Until then ends_ holds
    // just the entry from mode 10.
    for (int i = 0; i < 5; i++) Step();
    EXPECT_EQ(ends_.size(), 1u) << "five steps of the screen";
    bool lit = false;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 64; x++) lit |= Pixel(x, y) != 0;
    EXPECT_TRUE(lit) << "Mem Check...";
    Step();
    ASSERT_EQ(ends_.size(), 2u);
    EXPECT_EQ(out_.log.back(), "12 DEFRAG");
    // Only the lowest bit is tested, so other bits of the reason may be set as well.
    EXPECT_EQ(restart_reason() & 1, 1);
}

TEST_F(Engine, TestPatternOneAlternatesItsColoursAtTheRate) {
    Make(4, 4, 24, 120);
    d_->SetMode(2, 1, 0);
    const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000};
    // At a rate of 120 this is 12 x 15 = 180 steps. The colour stays through all of them and
    // changes in the step after, the one at the top of the loop.
    const int wait = (120 / 10) * 15;
    // Red stands at the end of the list again to show that the sequence wraps after blue.
    for (uint32_t c : colours) {
        d_->DisplayIt();
        for (int y = 0; y < 4; y++) {
            EXPECT_EQ(Pixel(0, y), c);
            EXPECT_EQ(Pixel(1, y), 0u);
            EXPECT_EQ(Pixel(2, y), c);
        }
        for (int i = 0; i < wait; i++) d_->DisplayIt();
        EXPECT_EQ(Pixel(0, 0), c) << "redrawn only after the wait";
    }
}

// With the address switch at 0 the automatic sequence runs: from the first
// step, each pattern in red, green and blue in turn.
TEST_F(Engine, TheAddressTestRunsTheSequenceFromItsFirstStepInEachColour) {
    Make(4, 8, 24, 120);
    d_->SetMode(6, 0, 0);
    const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF};
    // Which of (0,0), (1,0), (0,1), (1,1) each of patterns 1-6 lights.
    const bool lit[6][4] = {{1, 0, 1, 0}, {0, 1, 0, 1}, {1, 1, 0, 0}, {0, 0, 1, 1}, {1, 0, 0, 1}, {0, 1, 1, 0}};
    const int wait = (120 / 10) * 15;
    // Colour is the inner loop because a pattern goes through red, green and blue before the next
    // begins. The patterns light even columns, odd columns, even rows, odd rows and the two
    // checkerboards, so a corner of two by two pixels tells them apart.
    for (int p = 0; p < 6; p++)
        for (uint32_t c : colours) {
            d_->DisplayIt();
            const uint32_t got[4] = {Pixel(0, 0), Pixel(1, 0), Pixel(0, 1), Pixel(1, 1)};
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(got[i], lit[p][i] ? c : 0u) << "pattern " << p + 1 << " colour " << std::hex << c;
            // The steps have to be run off exactly; one too few or too many would shift the later
            // patterns against the table.
            for (int i = 0; i < wait; i++) d_->DisplayIt();
        }
}

TEST_F(Engine, TheCursorFramesTheCalibrationRectangleAndMayLeaveTheSign) {
    Make(16, 16, 24);
    d_->SetMode(11, 17, 0);  // everything full on, then the cursor
    // The rectangle is changed in place through the reference and is read at the next step. It
    // covers columns 4-9 and rows 4-7, so the frame around it takes columns and rows 2 and 3, and
    // pixel (1,2) lies outside the frame and stays on.
    CCalibrate& cal = d_->Calibration();
    cal.x = 4;
    cal.y = 4;
    cal.width = 6;
    cal.height = 4;
    d_->DisplayIt();
    EXPECT_EQ(Pixel(2, 2), 0u) << "two pixels outside, off";
    EXPECT_EQ(Pixel(3, 3), 0u);
    EXPECT_EQ(Pixel(4, 4), 0xFFFFFFu) << "the rectangle itself stays";
    EXPECT_EQ(Pixel(1, 2), 0xFFFFFFu);
    EXPECT_EQ(Pixel(6, 1), 0u) << "the tick above the middle";
    // The rectangle now covers columns -3 to 2 and rows -3 to 0. Its visible corner stays on, and
    // the right side of the frame falls on columns 3 and 4.
    cal.x = -3;  // partly off the sign: drawn where it lands
    cal.y = -3;
    d_->SetMode(11, 17, 0);
    d_->DisplayIt();
    EXPECT_EQ(Pixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(Pixel(4, 0), 0u) << "the right side of the frame";
}

TEST_F(Engine, TheGradientScrollsOneColumnEveryThirdStep) {
    Make(2, 8, 24);
    d_->SetMode(2, 18, 0);
    // Seven steps end exactly on the third drawing. Each new red value enters at column 0 and
    // pushes the older ones to the right, which leaves 253, 254 and 255 in columns 0 to 2 and
    // column 3 still dark.
    for (int i = 0; i < 7; i++) d_->DisplayIt();
    // Drawn at steps 1, 4 and 7: red 255, 254, 253 from the right.
    EXPECT_EQ(Pixel(0, 0), 0xFD0000u);
    EXPECT_EQ(Pixel(1, 1), 0xFE0000u);
    EXPECT_EQ(Pixel(2, 0), 0xFF0000u);
    EXPECT_EQ(Pixel(3, 0), 0u);
}

TEST_F(Engine, AnOutputFoundHandsTheMessagesPortToTheIoManager) {
    Make(8, 16, 24);
    d_->OnOutputFound();
    ASSERT_EQ(out_.portRequests.size(), 1u);
    // Comparing addresses shows that the message's own port is handed over and not a copy.
    EXPECT_EQ(out_.portRequests[0], d_->MessagePort());
}

TEST_F(Engine, RenderTextDrawsFullOnOverItsClearedLine) {
    Make(16, 32, 24);
    // The fill is a colour the text never uses, so pixels left alone can be told from cleared ones
    // and from lit ones.
    d_->FillOutput(0x123456);
    CLine line;
    line.x = 2;
    line.y = 12;
    CTextFormat format;
    format.fontSize = 10;
    format.textColour = 0x0000FF;  // the text is full on whatever the format says
    char text[] = "11";
    // The width counts from the left edge of the sign and so includes the line's starting column
    // of 2. It is also stored in the line.
    const int width = d_->RenderText(&line, &format, text);
    EXPECT_GT(width, 2);
    EXPECT_EQ(width, line.width);
    int lit = 0, other = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++) {
            const uint32_t p = Pixel(x, y);
            // The line's y is the row just below the text, so y of 12 with 7 rows gives rows 5 to
            // 11. The clearing runs over the full width of the sign, not just under the glyphs.
            const bool band = y >= 12 - 7 && y < 12;  // the system font is 7 rows high
            if (!band) {
                EXPECT_EQ(p, 0x123456u) << x << "," << y << " outside the band";
            } else if (p == 0xFFFFFFu) {
                lit++;
                EXPECT_GE(x, 2);
                EXPECT_LE(x, width);
            } else if (p != 0) {
                other++;
            }
        }
    EXPECT_GT(lit, 4);
    EXPECT_EQ(other, 0) << "the band is cleared to off";
}

// The address map: every sixteenth column on, and each cell's number in its
// middle, in the 4-wide font at size 10.
TEST_F(Engine, TheAddressMapCentresEachCellsNumber) {
    Make(16, 32, 24);
    d_->SetMode(2, 12, 0);
    d_->DisplayIt();
    for (int y = 0; y < 16; y++) {
        EXPECT_EQ(Pixel(15, y), 0xFFFFFFu);
        EXPECT_EQ(Pixel(31, y), 0xFFFFFFu);
    }
    for (int cy = 0; cy < 16; cy += 8)
        for (int cx = 0; cx < 32; cx += 16) {
            // The limits start crossed over, so a cell in which nothing is lit keeps right below
            // left and fails the assertion.
            int left = 99, right = -1, top = 99, bottom = -1;
            for (int y = cy; y < cy + 8; y++)
                for (int x = cx; x < cx + 15; x++)
                    if (Pixel(x, y)) {
                        EXPECT_EQ(Pixel(x, y), 0xFFFFFFu);
                        left = std::min(left, x - cx), right = std::max(right, x - cx);
                        top = std::min(top, y - cy), bottom = std::max(bottom, y - cy);
                    }
            // The centring check compares the gap before the number, left - 1, with the gap after
            // it, 15 - right. A number lit from column 4 to 11 has gaps of 3 and 4, which passes.
            SCOPED_TRACE(testing::Message() << "cell " << cx / 16 << "," << cy / 8);
            ASSERT_GE(right, left) << "a number is drawn";
            EXPECT_GE(left, 1) << "the window starts at the cell's column 1";
            // Centred in columns 1-15, to within the font's one-pixel gap; the
            // 7-row font fills rows 0-6 of the 8.
            EXPECT_LE(std::abs((left - 1) - (15 - right)), 2) << left << ".." << right;
            EXPECT_LE(top, 1);
            EXPECT_LE(bottom, 6);
        }
}

// On a 384-column sign the column numbers run past f: cell 16 of row 0 reads
// "100", cell 23 of row 1 "171". Each cell carries as many glyphs as its
// number has digits, drawn as the text alone would be.
TEST_F(Engine, TheAddressMapWritesEachCellsWholeNumber) {
    Make(16, 384, 24);
    d_->SetMode(DISPLAY_MODE_TEST_PATTERN, 12, 0);
    d_->DisplayIt();
    // The 15 columns by 8 rows of the cell at (cx, cy) that hold its number.
    auto cell = [&](int cx, int cy) {
        std::vector<uint32_t> px;
        // The last column of the cell is left out because the map lights it from top to bottom.
        // The pixels go in row by row, 15 to a row, and the glyph count relies on that layout.
        for (int y = cy * 8; y < cy * 8 + 8; y++)
            for (int x = cx * 16; x < cx * 16 + 15; x++) px.push_back(Pixel(x, y));
        return px;
    };
    // Glyphs are runs of lit columns with an unlit column between them.
    auto glyphs = [](const std::vector<uint32_t>& px) {
        int runs = 0;
        bool was = false;
        for (int x = 0; x < 15; x++) {
            bool lit = false;
            for (int y = 0; y < 8; y++) lit |= px[std::size_t(y * 15 + x)] != 0;
            // A glyph is counted at its first lit column, when the column before was dark, so its
            // width does not matter.
            runs += lit && !was;
            was = lit;
        }
        return runs;
    };
    // All cells are copied before the comparison begins, because the loop below blanks the same
    // image for each number it draws.
    std::vector<std::vector<uint32_t>> shown;
    for (int cy = 0; cy < 2; cy++)
        for (int cx = 0; cx < 24; cx++) shown.push_back(cell(cx, cy));
    for (int cy = 0; cy < 2; cy++)
        for (int cx = 0; cx < 24; cx++) {
            char number[8];
            // The number is the cell's column followed by its row, both in hex without padding:
            // column 16 in row 0 gives "10" and "0", column 23 in row 1 gives "17" and "1".
            std::snprintf(number, sizeof number, "%x%x", unsigned(cx), unsigned(cy));
            SCOPED_TRACE(number);
            const std::vector<uint32_t>& got = shown[std::size_t(cy * 24 + cx)];
            EXPECT_EQ(glyphs(got), int(std::strlen(number)));
            d_->BlankDisplay();
            // The number is drawn alone in the window the map uses, one column into the cell, 15
            // wide and 8 high, so an equal result proves both the digits and their place.
            d_->SimpleRenderTextString(number, "07x04_1.fnt", 10, cx * 16 + 1, cy * 8, 15, 8);
            EXPECT_EQ(got, cell(cx, cy)) << "the cell shows its number";
        }
    // The two readings of column 16 do differ.
    d_->BlankDisplay();
    // This guards the comparison above: if "00" and "100" gave the same pixels in cell 16, a
    // number cut short would go unnoticed.
    d_->SimpleRenderTextString("00", "07x04_1.fnt", 10, 16 * 16 + 1, 0, 15, 8);
    EXPECT_NE(shown[16], cell(16, 0));
}

// Reset stores mode 5, clears the logic's size when asked and leaves the
// firmware; mode 5 itself leaves it after kicking the watchdog.
TEST_F(Engine, ResetAndTheExitModeLeaveTheFirmware) {
    Make(8, 16, 24);
    // The registers must hold a size beforehand, or the check that Reset clears them would prove
    // nothing.
    ASSERT_NE(board_.display_logic().reg(dl::kRows), 0);
    // The pass without clearing comes first, since it needs the size still in the registers, which
    // the second pass sets to zero.
    for (bool clear : {false, true}) {
        try {
            d_->Reset(clear);
            // Reset must not come back to its caller, so reaching this line is itself a failure.
            ADD_FAILURE() << "Reset returned";
        } catch (const montest::Ended& e) {
            EXPECT_EQ(e.how, sim::monitor::End::AppExit);
        }
        EXPECT_EQ(d_->GetMode(), 5);
        EXPECT_EQ(board_.display_logic().reg(dl::kRows) == 0, clear);
        EXPECT_EQ(board_.display_logic().reg(dl::kColumns) == 0, clear);
        EXPECT_EQ(sim::monitor::pio_bits(0) & (1u << 18), 0u);
    }
    Make(8, 16, 24);
    // Setting the mode does not leave by itself; the exit comes with the step that follows.
    d_->SetMode(5, 0, 0);
    Step();
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(ends_[0].first, sim::monitor::End::AppExit);
}

TEST_F(Engine, TheBootScreensPrintTheirLines) {
    Make(16, 96, 24);
    d_->SetFamily(1);
    out_.ports = {{1, 0, 1}, {2, 1, 5}};
    // The sequence shows a part per call and returns nonzero when it is done. The bound of 20
    // makes a sequence that never finishes fail on the missing lines instead of hanging the test.
    for (int i = 0; i < 20 && !d_->DisplayBootSequence(); i++) {
    }
    std::string expect = "Ostrel Pro\r\n16x96\r\n16.7M RGB\r\n";
    // The opening lines are matched exactly from the start of the console; the later ones are only
    // searched for, so other output may stand between them. Depth 24 is reported by its 2^24,
    // about 16.7 million, colours.
    EXPECT_EQ(out_.console.substr(0, expect.size()), expect);
    EXPECT_NE(out_.console.find("OS 1.0 (simulated board)\r\n"), std::string::npos) << out_.console;
    EXPECT_NE(out_.console.find("QB20139\r\nRev 3.2.6\r\nHW:0\r\nSW:OFF\r\n"), std::string::npos) << out_.console;
    EXPECT_NE(out_.console.find("C0:Plr\r\nTCP1:DEBUG\r\n"), std::string::npos) << out_.console;
}

}  // namespace

// The layout block is the configuration's 2,048-byte copy: the face count is
// read from its own field, inside the block (a heap copy of exactly that size
// lets the sanitizer see a read past it).
TEST_F(Engine, TheFaceCountComesFromTheLayoutBlock) {
    for (uint8_t faces : {0, 1, 2}) {
        // The register block comes first and the sign block after it, and the vector ends exactly
        // where the sign block does.
        std::vector<uint8_t> block(layout::kSignBlockSize + layout::kRegisterBlockSize, 0);
        uint8_t* sign = block.data() + layout::kRegisterBlockSize;
        sign[layout::kSignFaceCount] = 0;
        // The count takes two bytes with the high one first, so the value goes into the second.
        sign[layout::kSignFaceCount + 1] = faces;
        Probe p;
        p.SetOutlets(&out_);
        p.Driver().SetHooks({[](const char*) { return 1; }, nullptr});
        p.Configure(nullptr, 8, 8, 24, 220, 8, 8, sign, nullptr);
        // A count of zero is taken as one face; 1 and 2 are kept as they are.
        EXPECT_EQ(faces ? faces : 1, p.Faces()) << int(faces);
    }
}

namespace {

// The table the link block names goes to the diagnostics at the end of the
// configuration; one that does not load leaves one log entry.
TEST_F(Engine, ConfigurationSendsTheLinkBlocksTranslationTable) {
    struct Diagnostics : CDiagnosticsOutlets {
        uint8_t SendTranslationTable(const char* file, uint8_t verbosity) override {
            // File name and verbosity are kept as one string, so a single comparison covers both.
            // The returned status is set by the test to play each outcome of the transfer.
            sent.push_back(std::string(file) + "/" + std::to_string(verbosity));
            return status;
        }
        std::vector<std::string> sent;
        uint8_t status = 0;
    } diagnostics;
    std::vector<unsigned char> link(layout::kLinkBlockSize, 0);
    // The name is exactly 20 characters and is copied without a terminator; the zero that ends it
    // comes from the block's own filling.
    std::memcpy(link.data() + layout::kLinkTransTable, "TRANSLATIONTABLE.HEX", 20);
    struct Case {
        uint8_t status;
        const char* logged;
    } cases[] = {{0, nullptr},
                 {1, "3 TRANSLATIONTABLE.HEX File Not Found"},
                 {2, "3 TRANSLATIONTABLE.HEX Checksum Error"},
                 {3, "3 TRANSLATIONTABLE.HEX No EOF"},
                 {5, nullptr}};  // no display link: nothing to say
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status));
        Probe p;
        Outlets out;
        p.SetOutlets(&out);
        p.SetCardMedia(nullptr);
        p.Driver().SetHooks({[](const char*) { return 1; }, nullptr});
        p.Driver().SetDiagnostics(&diagnostics);
        // The diagnostics object is shared by the cases while the display and its outlets are new
        // each time, so its list must be emptied to show one transfer per configuration.
        diagnostics.sent.clear();
        diagnostics.status = c.status;
        p.Configure(nullptr, 8, 8, 24, 220, 8, 8, nullptr, link.data());
        EXPECT_EQ(diagnostics.sent, (std::vector<std::string>{"TRANSLATIONTABLE.HEX/0"}));
        EXPECT_EQ(out.log, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
    }
    // No name in the block, or no block: nothing is sent.
    link[layout::kLinkTransTable] = 0;
    Probe p;
    p.SetOutlets(&out_);
    p.SetCardMedia(nullptr);
    p.Driver().SetHooks({[](const char*) { return 1; }, nullptr});
    p.Driver().SetDiagnostics(&diagnostics);
    // The list still holds the transfer of the last case and would make the check below fail.
    diagnostics.sent.clear();
    p.Configure(nullptr, 8, 8, 24, 220, 8, 8, nullptr, link.data());
    p.Configure(nullptr, 8, 8, 24, 220, 8, 8, nullptr, nullptr);
    EXPECT_TRUE(diagnostics.sent.empty());
}

}  // namespace
