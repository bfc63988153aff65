// The sign's display engine: loads the playlist's messages from the card or
// from flash, looks fonts up, draws the boot and flash clean-up screens, and
// shows a chosen frame of a chosen message for the host protocols.
#pragma once

#include <atomic>
#include <cstdint>

#include "display/display.h"
#include "display/font_manager.h"
#include "display/missing_names.h"
#include "display/pellor_font.h"
#include "fx_api.h"

class CZ5Display : public CDisplay {
public:
    static constexpr int kNameMax = 110;
    // A frame selection waits this long for the display task's answer.
    static constexpr ULONG kSelectWaitTicks = 100;
    // One the task has in hand is waited for this long at most: the task may
    // be waiting for something the caller holds (a retrieval's shared buffer),
    // and then the caller must move on to release it.
    static constexpr ULONG kSelectGiveUpTicks = 1000;
    static constexpr ULONG kCardRetryTicks = 100;

    CZ5Display();
    ~CZ5Display() override;

    int LoadNextMessage() override;
    CPellorFont* GetPellorFont(const char* name) override { return m_fonts.GetPellorFont(name); }
    bool DisplayBootSequence() override;
    void DisplayDefrag() override;

    // Shows the frame (from 1; 0 the first) of the named message, or of the
    // message on display without a name: 0 shown, 1 no message, 2 no such
    // frame. The display task does the work; without the task running (or
    // when it does not answer in time) the answer is 1.
    int SelectFrame(uint16_t frame, uint8_t mode, const char* name);
    // The display task's side of a selection; runs at its next step.
    int DoSelectFrame(uint16_t frame, uint8_t mode, const char* name);

    // The file a host is sending now ("" when none).
    void SetReceivingFile(const char* name);
    // Where message files are read: the card media it returns, or none when
    // the card is not ready. The board's card by default.
    using CardMedia = FX_MEDIA* (*)();
    void SetCardMedia(CardMedia source) {
        m_cardMedia = source;
        m_fonts.SetCardMedia(source);
    }
    CZ5PellorFontManager& Fonts() { return m_fonts; }
    // The boot screens' text of screen n (1-14) for tests; "" when empty.
    void BootScreenText(int screen, char* text, int size);

protected:
    void RunPendingRequest() override;
    void OnImageRefused(const char* id) override;
    void OnImageTaken(const char* id) override;

private:
    void CloseFile();
    void SwapReplacedFile(FX_MEDIA* media);

    CZ5PellorFontManager m_fonts;
    CPellorFont m_spareFont;
    char m_receiving[kNameMax + 1] = {};
    FX_FILE m_file{};
    bool m_fileOpen = false;
    FX_MEDIA* m_fileMedia = nullptr;
    uint8_t m_fromFlash = 0;
    uint32_t m_selectedId = 0;
    CardMedia m_cardMedia;
    // A message missing on the card is tried again after kCardRetryTicks.
    ULONG m_missingAt = 0;
    // Messages found missing, each logged once until it is there again.
    CMissingNames m_missing;
    // Images refused, by message and image, each logged once until taken:
    // a message drawn again and again does not fill the log.
    CMissingNames m_refusedImages;
    // Boot screens: the screen shown last and the port line of screen 12.
    int m_bootScreen = 0;
    int m_bootPort = 0;

    // Frame selection handed to the display task.
    struct Request {
        uint16_t frame = 0;
        uint8_t mode = 0;
        char name[256] = {};
    };
    std::atomic<uint8_t> m_selectBusy{0};
    Request m_request;
    // 0 none, 1 waiting for the task, 2 in the task's hands, 3 in its hands
    // with the caller gone (the task then frees the selection).
    std::atomic<uint8_t> m_requestPending{0};
    std::atomic<int> m_answer{-1};
};

extern CZ5Display g_Display;
