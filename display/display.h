// The display engine: owns the frame images, the renderer, the output driver,
// the output sections and the calibration data; runs the "Display Task",
// which moves the current message on frame by frame through its entry
// effect, hold and exit effect, one step per frame period. The concrete
// engine (CZ5Display, display/z5display.h) loads the messages and fonts and
// draws the built-in screens; g_Display is that one instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "diagnostics/records/calibrate.h"
#include "display/display_driver.h"
#include "display/display_outlets.h"
#include "display/frame_compose.h"
#include "display/image.h"
#include "display/render.h"
#include "display/simple_parser.h"
#include "display/stype_manager.h"
#include "display/text_layout.h"
#include "display/window_state.h"
#include "tx_api.h"

class CPellorFont;

// What the configuration gives the display, apart from the running engine so
// that the documents (and their tests) can copy, compare and reset it.
class CDisplaySetup {
public:
    void SetFrameRate(uint8_t rate) { m_frameRate = rate; }
    uint8_t GetFrameRate() const { return m_frameRate; }
    void SetVideoStandard(uint32_t word) { m_videoStandard = word; }
    uint32_t GetVideoStandard() const { return m_videoStandard; }
    void SetFamily(uint8_t family) { m_family = family; }
    uint8_t GetFamily() const { return m_family; }
    void SetBootScreens(bool on) { m_bootScreens = on ? 1 : 0; }
    bool BootScreensOn() const { return m_bootScreens != 0; }
    void SetDviOffsets(int32_t x, int32_t y) {
        m_dviX = x;
        m_dviY = y;
        m_driver.Configure(x, y);
    }
    int32_t GetDviX() const { return m_dviX; }
    int32_t GetDviY() const { return m_dviY; }
    CStypeManager& Sections() { return m_sections; }
    const CStypeManager& Sections() const { return m_sections; }
    CDisplayDriver& Driver() { return m_driver; }
    const CDisplayDriver& Driver() const { return m_driver; }

protected:
    uint8_t m_frameRate = 120;
    uint32_t m_videoStandard = 1;
    uint8_t m_family = 0;
    uint8_t m_bootScreens = 1;
    int32_t m_dviX = 0, m_dviY = 0;
    CStypeManager m_sections;
    CDisplayDriver m_driver;
};

class CDisplay : public SimpleParser, public CDisplaySetup {
public:
    // Display states.
    static constexpr uint8_t kStateBoot = 0;
    static constexpr uint8_t kStateNoMessage = 1;
    static constexpr uint8_t kStateEntry = 2;
    static constexpr uint8_t kStateHold = 3;
    static constexpr uint8_t kStateExit = 4;
    // "DISPLAY_EVENT_FLAGS": a step is due; the hold ended.
    static constexpr ULONG kEventStep = 0x1;
    static constexpr ULONG kEventHoldEnded = 0x2;
    static constexpr UINT kPriority = 17;
    static constexpr ULONG kStackSize = 262144;
    static constexpr uint32_t kWindowStates = 129;  // windows 1-128; 0 unused
    static constexpr uint16_t kUnconfiguredDivisor = 3960;
    static constexpr uint32_t kOff = 0x0FFFFFE0;
    static constexpr uint32_t kFullOn = 0x0FFFFFE7;
    static constexpr uint32_t kTransparent = 0x0FFFFFFF;

    CDisplay(int rows, int columns);
    ~CDisplay() override;

    CDisplaySetup& Setup() { return *this; }
    // Back to the state of a display built afresh and not configured (the
    // documents' tests start from it); the images stay allocated.
    void ResetSettings();
    void SetOutlets(CDisplayOutlets* outlets) { m_outlets = outlets ? outlets : &m_noOutlets; }
    CDisplayOutlets& Outlets() { return *m_outlets; }

    // Start-up: configures the images and the driver, then creates the task,
    // its event flags and the hold timer. 1, or 0 after a kernel error.
    int Initialize(unsigned char* outputBuffer, uint32_t rows, uint32_t columns, uint8_t depthBits, uint16_t gamma,
                   uint32_t moduleRows, uint32_t moduleColumns, unsigned char* layout, unsigned char* link);
    // The display link's translation table named by the link block, sent
    // last in the configuration; a table that does not load is logged.
    void SendTranslationTable(const unsigned char* link);
    // The images, the driver and the pacing for the sign; no kernel object.
    void Configure(unsigned char* outputBuffer, uint32_t rows, uint32_t columns, uint8_t depthBits, uint16_t gamma,
                   uint32_t moduleRows, uint32_t moduleColumns, unsigned char* layout, unsigned char* link);

    static void DisplayThreadProc(ULONG input);
    static void timer_expiration_callback(ULONG input);
    // The fixed-interval timer's share: what the interrupt counts.
    uint16_t* FitTicks() { return &m_fitTicks; }
    const uint16_t* FitDivisor() const { return &m_fitDivisor; }
    uint8_t* FramePeriods() { return &m_framePeriods; }
    TX_EVENT_FLAGS_GROUP* Events() { return m_eventsCreated ? &m_events : nullptr; }
    // A host wrote the live real-time data: the data fields are drawn anew.
    void RealTimeDataChanged() { m_dataChanged |= 1; }
    uint16_t GetFitDivisor() const { return m_fitDivisor; }

    // Starts the display task afresh (a stuck task): the timer stopped, the
    // frame counts cleared, the thread re-created and woken. 1 on success.
    int RestartDisplayTask();
    // The display's state for a reader outside the task (each pointer may be
    // null); returns the output image's pixels.
    uint8_t* TempGetDisplayReadFromPointer(uint32_t* rows, uint32_t* columns, uint8_t* state, const char** name,
                                           uint8_t* windowCounter, uint32_t* frameCounter);

    // One display step.
    void DisplayIt();
    void GetNextFrame();
    void ResetAllWindowStates(bool clear);
    void SetTextToRender(uint8_t* counter);
    // The playlist changed under the message on display; deleteShownFile:
    // delete that message's file when moving on.
    void PlaylistChange(bool deleteShownFile);
    // Called by the system manager every 50 ticks; kicks the watchdog.
    void Heartbeat();
    // Kicks the boot monitor's watchdog: the heartbeat's, and the clock's
    // while its start waits on the board clock.
    static void ToggleWatchdog();
    void DisplayHeartbeat();
    // The message on display (or the mode's name) and its entry ID.
    const char* GetCurrentMessageName(uint32_t* id = nullptr) const;
    uint32_t GetCurrentMessageId() const { return m_messageId; }
    void SetCurrentMessage(const char* name, uint32_t id);
    uint32_t GetFrameCounter() const { return m_frameCounter; }
    void SetFrameCounter(uint32_t n) { m_frameCounter = n; }
    uint8_t GetDisplayState() const { return m_state; }
    void SetSignSize(uint32_t rows, uint32_t columns) {
        m_rows = rows;
        m_columns = columns;
    }

    // Calibration.
    void CalibrationInit();
    void SendCalibrationFrame();
    void WriteManualCalData(uint8_t a, uint8_t b, uint8_t c);
    void SetCalibrationStep(uint8_t step) { m_calibrationStep = step; }
    void ClearCalibrationStep() { m_calibrationStep = 0; }
    uint8_t GetCalibrationStep() const { return m_calibrationStep; }
    CCalibrate& Calibration() { return m_calibrate; }
    // The pattern (and the cursor over it) is drawn afresh at the next step.
    void RestartPattern() { m_patternStep = 0xFFFF; }
    // Real-time data was written at once: its fields are refreshed at the
    // task's next step, which starts now.
    void DataChanged() {
        m_dataChanged |= 1;
        if (m_eventsCreated) tx_event_flags_set(&m_events, kEventStep, TX_OR);
    }

    void MultiModeCopyToDualPort();

    // ---- modes and built-in screens ----
    void SetMode(uint8_t mode, uint8_t parameter, uint8_t source);
    uint8_t GetMode() const { return m_mode; }
    uint8_t GetModeParameter() const { return m_modeParameter; }
    uint8_t GetModeSource() const { return m_modeSource; }
    void SetModeSource(uint8_t source) { m_modeSource = source; }
    static const char* ModeSourceName(uint8_t source);
    [[noreturn]] void Reset(bool clearRegisters);
    void BlankDisplay();
    // BlankDisplay at a step that follows one which left the sign blank: the
    // images are off already unless something drew in between.
    void BlankAgain();
    void DisplayTestPattern();
    void DrawCursor();
    // One text, full on, centred in the window (x, y, width, height) of the
    // output image, in the named font at the given size; nothing when the
    // font is missing. The address map writes each cell's number with it.
    void SimpleRenderTextString(const char* text, const char* fontName, uint8_t fontSize, int x, int y, int width,
                                int height);

    // A frame-level effect: the renderer copies the work image into the
    // shown one before each step.
    void SetFrameEffect(bool on) {
        m_frameEffect = on ? 1 : 0;
        m_render.SetFrameEffect(on);
    }

    // ---- SimpleParser ----
    void OnHorizontalJustification() override;
    void OnWindowFound() override;
    void OnFrameFound() override;
    void OnEndFrame() override;
    void OnEndWindow() override;
    void OnEndDimRendering() override;
    void OnRenderText(bool draw) override;
    void OnLineBreakFound(bool draw) override;
    // The message's output-port request, to the I/O manager.
    void OnOutputFound() override;
    // One text in a window of the whole sign (no effects, full on over off),
    // drawn straight into the output image over the cleared band of its
    // line; returns the line's width.
    int RenderText(CLine* line, CTextFormat* format, char* text);
    uint32_t GetSignHeight() override { return m_rows; }
    uint32_t GetSignWidth() override { return m_columns; }
    void ClearPrevious() override;
    CImage* GetDisplayImage() override { return &m_drawing; }

    virtual int LoadNextMessage() = 0;
    virtual CPellorFont* GetPellorFont(const char* name) = 0;
    virtual bool DisplayBootSequence() { return true; }
    virtual void DisplayDefrag() {}

    // The frame images, for tests and the built-in screens.
    CImage& OutputImage() { return m_output; }
    bool TimerActive() const { return m_timerActive; }

protected:
    // Mode actions of a display step; false: the mode is normal, go on.
    bool ModeStep();
    void FrameStep();
    void HoldStep();
    // The hold's step of the frame's effects, drawn anew or over the images
    // the last one left when it can only give them again.
    void HeldFrameStep();
    void RefreshRule();
    void StartHold();
    void ArmTimer(ULONG ticks);
    void StopTimer();
    void EnterExit();
    void Fill(CImage& image, uint32_t colour);
    // Draws text in the system font into the output image.
    void DrawSystemText(const char* text, int x, int y, uint32_t colour);
    virtual void RunPendingRequest() {}
    // The text layout's view of this step: the phase, the window and
    // whether the drawing image was just cleared.
    CTextLayout& Layout();
    static CPellorFont* FindFont(void* self, const char* name);
    // The frame composer works on a copy of the task's flags, handed back
    // after each call.
    CFrameComposer& Composer();
    void TakeComposerFlags();
    static bool EffectStep(void* self, short x, short y, uint16_t w, uint16_t h, uint8_t effect, int speed,
                           CWindowState* state, uint8_t phase);

    CImage m_drawing;
    std::atomic<uint8_t> m_heartbeat{0};  // toggled by the system manager
    uint16_t m_fitTicks = 0;
    uint16_t m_fitDivisor = kUnconfiguredDivisor;
    CCalibrate m_calibrate;
    TX_EVENT_FLAGS_GROUP m_events{};
    TX_THREAD m_thread{};
    TX_TIMER m_timer{};
    bool m_eventsCreated = false, m_timerCreated = false, m_threadCreated = false;
    std::atomic<bool> m_timerActive{false};
    std::atomic<uint32_t> m_holdRunning{0};
    std::atomic<uint8_t> m_holdFired{0};  // the hold timer fired
    uint8_t m_heartbeatCalls = 0;
    uint8_t m_framePeriods = 0;
    std::atomic<uint8_t> m_dataChanged{0};
    std::atomic<uint8_t> m_pendingNextFrame{0};
    std::atomic<uint8_t> m_frameSelectedHold{0};
    CRender m_render;
    char m_messageName[256] = {};
    uint32_t m_messageId = 0;
    uint8_t m_effectDone = 0;
    uint8_t m_noExit = 0;
    CImage m_effect1, m_frameCopy, m_output, m_effect2, m_calibration, m_sectionImage;
    uint32_t m_rows, m_columns;
    CWindowState m_windowStates[kWindowStates];
    CWindowState m_frameState;
    uint8_t m_windowCounter = 0;
    std::atomic<uint8_t> m_playlistChanged{0};
    uint8_t m_state = kStateNoMessage;
    std::atomic<uint8_t> m_mode{0};
    std::atomic<uint8_t> m_modeParameter{0};
    std::atomic<uint8_t> m_modeSource{0};
    std::atomic<uint32_t> m_frameCounter{0};  // read by the status document
    uint8_t m_refreshSteps[3] = {10, 12, 17};
    uint8_t m_refreshPhase = 0;
    uint8_t m_exitStart = 0;
    uint8_t m_faces = 1;
    CPellorFont* m_systemFont = nullptr;
    std::atomic<uint16_t> m_patternStep{0xFFFF};
    std::atomic<uint8_t> m_deleteShownFile{0};
    std::atomic<uint8_t> m_calibrationStep{1};
    uint32_t m_moduleRows = 0, m_moduleColumns = 0;

    // Step counters of the boot screen, the flash clean-up and calibration.
    uint32_t m_bootSteps = 0;
    uint32_t m_defragSteps = 0;
    uint32_t m_calibrationCalls = 0;
    int m_calibrationFace = 0, m_calibrationChannel = 0;
    // Test pattern state.
    uint8_t m_colourPhase = 0, m_sequence = 1, m_subStep = 0, m_gradientPhase = 0;
    uint8_t m_frameEffect = 0;
    uint8_t m_newFrame = 0;
    // A held step's compose that only copied (its effects "none" stepping
    // every display step, no image, no random colour) gives the same images
    // at the next step, unless the drawing was cleared for new text: that
    // step keeps them and only moves the effect states on. Each step keeps
    // what it left in the images for the next one to build on.
    struct StepEnd {
        bool heldStill = false;   // its compose was such a one
        bool blank = false;       // it ended with the output and frame copy off
        bool outputKept = false;  // it drew nothing into the output
        int beatRow = -1;         // it left the sign blank but for the heartbeat in this row
    };
    StepEnd m_step;               // this step's, as it goes
    StepEnd m_lastStep;           // the previous step's
    bool m_composeStill = false;  // this compose's effects so far only copy
    bool m_imagesHeld = false;    // this compose leaves the images as they are
    uint8_t m_depthBits = 24, m_bytesPerPixel = 3;
    uint8_t* m_buffers[7] = {};
    uint8_t* m_ownOutput = nullptr;
    uint8_t* m_slotBuffers[CFrame::kImages] = {};
    uint8_t* m_scratch = nullptr;
    uint8_t* m_stack = nullptr;
    CTextLayout m_layout;
    CFrameComposer m_composer;
    CFrameComposer::Flags m_composerFlags;

private:
    CDisplayOutlets m_noOutlets;
    CDisplayOutlets* m_outlets = &m_noOutlets;
};
