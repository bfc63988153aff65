// Steps that leave out drawing the picture they would draw again (a held
// frame, a blank sign): the sign shows what a step drawing everything anew
// shows, and a change during a long hold or blank shows at the next step.
// Steps are called one by one (no kernel, so no hold ever ends by itself).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/z5display.h"
#include "sim_board.h"
#include "sim_kernel.h"
#include "support/display_engine_fixture.h"
#include "support/monitor_fixture.h"

using displaytest::Outlets;

namespace {

class Probe : public CZ5Display {
public:
    void OnRenderText(bool draw) override {
        if (replacement && m_Message.runKind == run_kind::kText && m_Message.run.text.count)
            m_Message.run.text = {replacement, uint32_t(std::strlen(replacement))};
        if (draw && m_Message.runKind == run_kind::kText && m_Message.run.text.text)
            shown.assign(m_Message.run.text.text, m_Message.run.text.count);
        CZ5Display::OnRenderText(draw);
    }
    // Text that stands for every run from now on, as a data field's would.
    const char* replacement = nullptr;
    // The picture an entry or exit effect starts from.
    std::vector<uint8_t> Kept() const { return {m_effect1.data, m_effect1.data + m_effect1.length}; }
    std::string shown;
};

std::vector<uint8_t> Bytes(const CImage& image) { return {image.data, image.data + image.length}; }

class HeldFrame : public montest::Monitor {
protected:
    std::unique_ptr<Probe> Make(Outlets& outlets) {
        auto d = std::make_unique<Probe>();
        d->SetOutlets(&outlets);
        d->SetCardMedia(nullptr);
        d->SetFrameRate(120);
        d->Driver().SetHooks({[](const char*) { return 1; }, nullptr});
        d->Configure(nullptr, 128, 64, 24, 220, 16, 16, nullptr, nullptr);
        d->ClearCalibrationStep();
        return d;
    }
    void Flash(const std::string& name, const std::string& bytes) {
        mon_tfsunlink(name.c_str());
        ASSERT_EQ(0, mon_tfsadd(name.c_str(), "", "", reinterpret_cast<const unsigned char*>(bytes.data()),
                                int(bytes.size())));
    }
    // One step, after which the board's frame memory holds what the output
    // held before it: each step sends the last one's picture.
    void StepAndSend(Probe& d) {
        const std::vector<uint8_t> before = Bytes(d.OutputImage());
        d.DisplayIt();
        sim::charge(20'000'000);  // the transfer's time
        const uint8_t* sent = board_.frame_memory().data();
        ASSERT_TRUE(std::equal(before.begin(), before.end(), sent)) << "the frame sent";
    }
    // Steps until the frame is held.
    static void ToHold(Probe& d) {
        for (int i = 0; i < 200 && d.GetDisplayState() != CDisplay::kStateHold; i++) d.DisplayIt();
        ASSERT_EQ(d.GetDisplayState(), CDisplay::kStateHold);
    }

    sim::Board board_;
};

// Two signs on the same message: one stepped plainly, the other made to draw
// its text afresh at every step (new data every step, the refresh due), so
// that each of its steps composes everything. Both show the same at every
// step, and keep the same picture for the effect that follows, also when
// the text changes in the middle of the hold (between two steps at which a
// slow hold keeps its picture).
TEST_F(HeldFrame, AHeldStepShowsWhatComposingItAnewShows) {
    const struct {
        const char* what;
        const char* markup;
    } cases[] = {
        {"one window", "<MS><FR ht=\"500\"><WD>AB</WD></FR></MS>"},
        {"a coloured frame, an entry, overlapping windows, one transparent",
         "<MS><FR ht=\"500\" bg=\"3\" en=\"RLT\" enr=\"60\"><WD x=\"0\" y=\"0\" w=\"20\" h=\"16\" bg=\"5\">A</WD>"
         "<WD x=\"10\" y=\"4\" w=\"20\" h=\"10\" trans=\"1\">BC</WD></FR></MS>"},
        {"a gradient background",
         "<MS><FR ht=\"500\" bg=\"VGRAD\" gfr=\"12\" gto=\"34\"><WD trans=\"1\">G</WD></FR></MS>"},
        {"a slow hold rate: the picture is kept only every few steps",
         "<MS><FR ht=\"500\" hdr=\"7\"><WD hdr=\"5\">S</WD></FR></MS>"},
        {"a window hold effect", "<MS><FR ht=\"500\"><WD hd=\"HB1\">W</WD></FR></MS>"},
        {"a frame hold effect", "<MS><FR ht=\"500\" hd=\"HTW\"><WD>T</WD></FR></MS>"},
    };
    // All live to the end: the board's frame transfers read their outputs.
    std::vector<std::unique_ptr<Outlets>> outlets;
    std::vector<std::unique_ptr<Probe>> signs;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "HELD" + std::to_string(++n) + ".Z5M";
        Flash(name, c.markup);
        for (int i = 0; i < 2; i++) {
            outlets.push_back(std::make_unique<Outlets>());
            outlets.back()->playlist = {{name, 1}};
            signs.push_back(Make(*outlets.back()));
        }
        Probe* plain = signs[signs.size() - 2].get();
        Probe* anew = signs.back().get();
        for (int step = 0; step < 150; step++) {
            SCOPED_TRACE(step);
            *anew->FramePeriods() = 255;
            anew->RealTimeDataChanged();
            if (step == 100) {
                plain->replacement = anew->replacement = "Z9";
                plain->RealTimeDataChanged();
            }
            plain->DisplayIt();
            anew->DisplayIt();
            ASSERT_EQ(plain->GetDisplayState(), anew->GetDisplayState());
            ASSERT_EQ(Bytes(plain->OutputImage()), Bytes(anew->OutputImage()));
            ASSERT_EQ(plain->Kept(), anew->Kept());
        }
        EXPECT_EQ(plain->GetDisplayState(), CDisplay::kStateHold);
        const std::vector<uint8_t> shown = Bytes(plain->OutputImage());
        EXPECT_NE(shown, std::vector<uint8_t>(shown.size(), 0)) << "something is lit";
    }
}

// Changes that reach a long-held frame other than through new text.
TEST_F(HeldFrame, AChangeAfterALongHoldShowsAtTheNextStep) {
    Outlets o;
    auto d = Make(o);
    Flash("TWO.Z5M", "<MS><FR ht=\"500\"><WD>1</WD></FR><FR ht=\"500\"><WD>2</WD></FR></MS>");
    o.playlist = {{"TWO.Z5M", 1}};
    ToHold(*d);
    for (int i = 0; i < 100; i++) d->DisplayIt();
    const std::vector<uint8_t> held = Bytes(d->OutputImage());
    ASSERT_NE(held, std::vector<uint8_t>(held.size(), 0)) << "the text is lit";

    // Dark for a step, then the same picture again, not the dark one; and
    // the board is sent each as it comes.
    o.brightness = 0;
    StepAndSend(*d);
    EXPECT_EQ(Bytes(d->OutputImage()), std::vector<uint8_t>(held.size(), 0));
    for (int i = 0; i < 3; i++) StepAndSend(*d);
    o.brightness = 100;
    StepAndSend(*d);
    EXPECT_EQ(Bytes(d->OutputImage()), held) << "the frame after the dark step";
    for (int i = 0; i < 5; i++) StepAndSend(*d);
    EXPECT_EQ(Bytes(d->OutputImage()), held);

    // Another frame selected.
    ASSERT_EQ(0, d->DoSelectFrame(2, 0, ""));
    d->DisplayIt();
    EXPECT_EQ(d->shown, "2");
    EXPECT_NE(Bytes(d->OutputImage()), held);
    ToHold(*d);
    for (int i = 0; i < 100; i++) d->DisplayIt();
    const std::vector<uint8_t> second = Bytes(d->OutputImage());

    // Another message in the playlist.
    Flash("OTHER.Z5M", "<MS><FR ht=\"500\" bg=\"16711680\"><WD trans=\"1\">3</WD></FR></MS>");
    o.playlist = {{"OTHER.Z5M", 2}};
    o.position = 0;
    d->PlaylistChange(false);
    for (int i = 0; i < 3 && d->shown != "3"; i++) d->DisplayIt();
    EXPECT_EQ(d->shown, "3");
    ToHold(*d);
    EXPECT_NE(Bytes(d->OutputImage()), second);
    EXPECT_EQ(d->OutputImage().data[2], 0xFF) << "the red background, low byte first";
}

// A random colour is drawn at every walk of the frame: the held window
// changes colour step by step as it always has.
TEST_F(HeldFrame, ARandomBackgroundIsDrawnAgainAtEveryHeldStep) {
    Outlets o;
    auto d = Make(o);
    Flash("RDM.Z5M", "<MS type=\"RGB8\"><FR ht=\"500\"><WD bg=\"RDM\">R</WD></FR></MS>");
    o.playlist = {{"RDM.Z5M", 1}};
    ToHold(*d);
    std::vector<uint8_t> last = Bytes(d->OutputImage());
    int changed = 0;
    for (int i = 0; i < 40; i++) {
        d->DisplayIt();
        std::vector<uint8_t> now = Bytes(d->OutputImage());
        changed += now != last;
        last = now;
    }
    EXPECT_GE(changed, 20) << "of 40 held steps, each a colour of six";
}

// A sign without a message is blanked at every step; only the heartbeat's
// pixel is drawn on it, and goes when the heartbeat does.
TEST_F(HeldFrame, ABlankSignShowsTheHeartbeatAndAMessageThatComes) {
    Outlets o;
    auto d = Make(o);
    const CImage& out = d->OutputImage();
    const std::vector<uint8_t> dark(out.length, 0);
    for (int i = 0; i < 5; i++) d->DisplayIt();
    ASSERT_EQ(d->GetDisplayState(), CDisplay::kStateNoMessage);
    EXPECT_EQ(Bytes(out), dark);
    const std::size_t beat = (std::size_t(out.height - 1) * out.width + out.width - 1) * out.bytesPerPixel;
    for (int on = 1; on >= 0; on--) {
        for (int i = 0; i < 3; i++) d->Heartbeat();  // toggles every third call
        for (int i = 0; i < 3; i++) {
            d->DisplayIt();
            EXPECT_EQ(out.data[beat], on ? 0xFF : 0) << "heartbeat " << on << ", step " << i;
            std::vector<uint8_t> rest = Bytes(out);
            rest[beat] = rest[beat + 1] = rest[beat + 2] = 0;
            EXPECT_EQ(rest, dark);
        }
    }

    // Dark steps, then a message selected while dark: dark still.
    Flash("ONE.Z5M", "<MS><FR ht=\"500\" bg=\"16711680\"><WD>1</WD></FR></MS>");
    o.brightness = 0;
    for (int i = 0; i < 3; i++) d->DisplayIt();
    ASSERT_EQ(0, d->DoSelectFrame(1, 0, "ONE.Z5M"));
    d->DisplayIt();
    EXPECT_EQ(Bytes(out), dark);
    o.brightness = 100;
    ToHold(*d);
    EXPECT_EQ(out.data[2], 0xFF) << "the red background, low byte first";
}

}  // namespace
