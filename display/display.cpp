/*
 * Runs the sign's display task: each step event sends out the frame composed by the step before,
 * then composes the next one into the output image. A normal frame goes through entry, hold and
 * exit before the next is parsed; zero brightness, calibration and the special modes end the step
 * before that. The parser's callbacks hand the work to the frame composer and the text layout,
 * whose contexts are filled from the display's fields for each call. The timer callback and the
 * task share the hold flags and one event group. Initialize calls Configure first, since the task
 * draws into the buffers made there.
 */
#include "display/display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/display_modes.h"
#include "platform/monitor.h"
#include "xml/config_layout.h"

namespace {
constexpr uint8_t kLogError = 11;
constexpr uint8_t kLogFile = 3;           // a file that cannot be loaded
constexpr uint8_t kHoldEffectFlash = 73;  // the hold effect told when the hold ends
constexpr uint8_t kHoldEffectNone = 71;   // "HST": a hold without an effect
constexpr ULONG kShortHoldTicks = 10;     // shorter holds wait instead of stepping
constexpr uint32_t kParserSlotMinColumns = 400, kParserSlotMinRows = 200;
constexpr int kCalibrationCountCalls = 50, kCalibrationCycle = 32;
const char* const kCalibrationChannels[] = {"INTENSITY.BIN", "RED.BIN", "GREEN.BIN", "BLUE.BIN"};
constexpr int kChannels = 4;

// Points the image at a buffer it does not own; the display keeps the pointer and frees it.
void Size(CImage& image, uint8_t* data, uint32_t bytes, uint8_t depth, uint8_t bpp, uint32_t rows, uint32_t columns) {
    image.data = data;
    image.length = bytes;
    image.bitsPerPixel = depth;
    image.bytesPerPixel = bpp;
    image.width = uint16_t(columns);
    image.height = uint16_t(rows);
    image.empty = 0;
}
}  // namespace

// No buffer exists until Configure, so image data is null up to then.
CDisplay::CDisplay(int rows, int columns) : m_render(this), m_rows(uint32_t(rows)), m_columns(uint32_t(columns)) {
    SetMode(DISPLAY_MODE_NORMAL, 0, 0);
}

CDisplay::~CDisplay() {
    for (uint8_t* b : m_buffers) std::free(b);
    for (uint8_t* b : m_slotBuffers) std::free(b);
    std::free(m_ownOutput);
    std::free(m_scratch);
    std::free(m_stack);
}

void CDisplay::ResetSettings() {
    // Assigning through the base resets only the settings part; the buffers and the task's objects
    // stay as they are.
    static_cast<CDisplaySetup&>(*this) = CDisplaySetup();
    m_mode = DISPLAY_MODE_NORMAL;
    m_modeParameter = 0;
    m_modeSource = 0;
    m_rows = 128;
    m_columns = 384;
    std::memset(m_messageName, 0, sizeof m_messageName);
    m_messageId = 0;
    m_frameCounter = 0;
}

void CDisplay::SetCurrentMessage(const char* name, uint32_t id) {
    std::memset(m_messageName, 0, sizeof m_messageName);
    // The last byte is never written here and stays zero from the memset, so a long name is cut
    // but terminated.
    if (name) std::strncpy(m_messageName, name, sizeof m_messageName - 1);
    m_messageId = id;
}

// In the three special modes the id is left unwritten, so a caller must give it a value
// beforehand.
const char* CDisplay::GetCurrentMessageName(uint32_t* id) const {
    switch (m_mode.load()) {
        case DISPLAY_MODE_TEST_PATTERN: return "TEST_PATTERN";
        case DISPLAY_MODE_STANDBY: return "STANDBY";
        case DISPLAY_MODE_ERROR: return "DISPLAY_ERROR";
        default: break;
    }
    if (id) *id = m_messageId;
    return m_messageName;
}

void CDisplay::Configure(unsigned char* outputBuffer, uint32_t rows, uint32_t columns, uint8_t depthBits,
                         uint16_t gamma, uint32_t moduleRows, uint32_t moduleColumns, unsigned char* layout,
                         unsigned char* link) {
    m_step = StepEnd{};  // the images are made anew
    // Rounds up to whole bytes: 15 bits take 2 and 24 bits take 3. A 128 by 384 sign of 24 bits
    // has a frame of 147456 bytes.
    const uint8_t bpp = uint8_t((depthBits + 7) / 8);
    const uint32_t frame = rows * columns * bpp;
    // The order ties each image to the buffer of the same index, so a new image needs a place in
    // both arrays.
    CImage* images[7] = {&m_drawing, &m_effect1, &m_frameCopy, &m_output, &m_effect2, &m_calibration, &m_sectionImage};
    for (int i = 0; i < 7; i++) {
        std::free(m_buffers[i]);
        // A frame of zero bytes still gets one, so an empty sign does not depend on what calloc
        // returns for zero.
        m_buffers[i] = static_cast<uint8_t*>(std::calloc(frame ? frame : 1, 1));
        Size(*images[i], m_buffers[i], frame, depthBits, bpp, rows, columns);
    }
    // The calibration commands load and save the calibration image.
    m_calibrate.SetData(m_calibration.data, frame);
    std::size_t outputSize = 0;
    if (!outputBuffer) {
        // The driver re-orders into this buffer, so it takes what the driver
        // needs for the sign, never less than the frame.
        outputSize =
            std::max<std::size_t>(CDisplayDriver::OutputBufferSize(int(rows), int(columns), depthBits), frame + 4);
        std::free(m_ownOutput);
        m_ownOutput = static_cast<uint8_t*>(std::calloc((outputSize + 3) / 4 * 4, 1));
        outputBuffer = m_ownOutput;
    }
    // Slots hold at least 400 by 200 pixels, even on a smaller sign: 384 by 128 at 3 bytes still
    // takes 240000 bytes.
    const uint32_t slot = std::max(columns, kParserSlotMinColumns) * std::max(rows, kParserSlotMinRows) * bpp;
    for (uint8_t*& b : m_slotBuffers) {
        std::free(b);
        b = static_cast<uint8_t*>(std::calloc(slot, 1));
    }
    std::free(m_scratch);
    m_scratch = static_cast<uint8_t*>(std::calloc(slot, 1));
    ParserInit(m_scratch, slot);
    SetImageSlots(m_slotBuffers, slot);

    m_depthBits = depthBits;
    m_bytesPerPixel = bpp;
    m_rows = rows;
    m_columns = columns;
    m_moduleRows = moduleRows;
    m_moduleColumns = moduleColumns;
    // The low byte of the layout block's big-endian face count.
    if (layout) m_faces = std::max<uint8_t>(1, layout[layout::kSignFaceCount + 1]);

    m_driver.Diagnostics().SetUpVideoInput();
    mon_pioclr(0, 1u << 18);
    if (!m_driver.Configure(outputBuffer, int(rows), int(columns), depthBits, gamma, int(moduleRows),
                            int(moduleColumns), layout, static_cast<unsigned long>(m_dviX),
                            static_cast<unsigned long>(m_dviY), outputSize))
        SetMode(DISPLAY_MODE_ERROR, 0, 0);
    mon_pioclr(0, 1u << 18);

    int refresh = m_driver.GetRefreshRate();
    // The frame rate may not exceed the driver's refresh rate; a rate of zero or less from the
    // driver leaves it alone. It is then raised to at least 1, as the next line divides by it.
    if (refresh > 0 && m_frameRate > refresh) m_frameRate = uint8_t(refresh);
    if (m_frameRate == 0) m_frameRate = 1;
    m_fitDivisor = uint16_t((120 / m_frameRate) * 33);
    // Waits in frame periods for RefreshRule: a rate of 30 gives 2, 3 and 4.
    m_refreshSteps[0] = uint8_t(m_frameRate / 12);
    m_refreshSteps[1] = uint8_t(m_frameRate / 10);
    m_refreshSteps[2] = uint8_t(m_frameRate / 7);

    m_sections.InitStypes(rows, columns);
    m_driver.SetOutputSections(int(m_sections.GetCount()));
    // Sets the mode in force once more, now that the driver and the sections are set up.
    SetMode(m_mode, m_modeParameter, m_modeSource);
    SendTranslationTable(link);
    m_driver.Interleave_Init(0, 0, 0);
}

void CDisplay::SendTranslationTable(const unsigned char* link) {
    // An empty name means that the layout gives no table, and nothing is sent.
    if (!link || !link[layout::kLinkTransTable]) return;
    // One byte more than the stored field, so a name that fills it is still terminated.
    char name[layout::kLinkNameSize + 1] = {};
    std::memcpy(name, link + layout::kLinkTransTable, layout::kLinkNameSize);
    const uint8_t status = m_driver.Diagnostics().SendTranslationTable(name, 0);
    // The status byte alone tells nobody that the display link stays idle.
    static const char* const kWhy[] = {"", "File Not Found", "Checksum Error", "No EOF"};
    // The range also guards the index into kWhy; other status values are not logged.
    if (status >= 1 && status <= 3) {
        // A table stored compressed is refused unread: its stored bytes
        // have no checksum to be wrong.
        const tfshdr* f = status == 2 ? mon_tfsstat(name) : nullptr;
        const bool packed = f && (tfs::flags(f) & tfs::kFlagCompressed);
        char text[layout::kLinkNameSize + 40];
        std::snprintf(text, sizeof text, "%s %s", name, packed ? "Compressed File Refused" : kWhy[status]);
        Outlets().Log(kLogFile, text);
    }
}

// Returns 1 when all is created and 0 at the first failure. Each success sets its own mark, by
// which the other methods know which objects they may use.
int CDisplay::Initialize(unsigned char* outputBuffer, uint32_t rows, uint32_t columns, uint8_t depthBits,
                         uint16_t gamma, uint32_t moduleRows, uint32_t moduleColumns, unsigned char* layout,
                         unsigned char* link) {
    Configure(outputBuffer, rows, columns, depthBits, gamma, moduleRows, moduleColumns, layout, link);
    // The flags come before the thread, which starts at once and waits on them.
    if (tx_event_flags_create(&m_events, const_cast<CHAR*>("DISPLAY_EVENT_FLAGS")) != TX_SUCCESS) {
        Outlets().Log(kLogError, "tx_event_flags_create DISPLAY ERROR");
        return 0;
    }
    m_eventsCreated = true;
    if (!m_stack) m_stack = static_cast<uint8_t*>(std::malloc(kStackSize));
    if (!m_stack || tx_thread_create(&m_thread, const_cast<CHAR*>("Display Task"), DisplayThreadProc,
                                     ULONG(reinterpret_cast<uintptr_t>(this)), m_stack, kStackSize, kPriority,
                                     kPriority, TX_NO_TIME_SLICE, TX_AUTO_START) != TX_SUCCESS) {
        Outlets().Log(kLogError, "tx_thread_create DISPLAY ERROR");
        return 0;
    }
    m_threadCreated = true;
    // Created idle with placeholder ticks; ArmTimer gives each hold its own time.
    if (tx_timer_create(&m_timer, const_cast<CHAR*>("Display Timer"), timer_expiration_callback,
                        ULONG(reinterpret_cast<uintptr_t>(this)), 1, 1, TX_NO_ACTIVATE) != TX_SUCCESS)
        return 0;
    m_timerCreated = true;
    return 1;
}

// Makes only the thread anew, on the same stack; the message, the state and the images stay as
// they were.
int CDisplay::RestartDisplayTask() {
    if (!m_threadCreated) return 0;
    StopTimer();
    m_fitTicks = 0;
    m_framePeriods = 0;
    // ThreadX deletes only a thread that has ended, so the terminate has to come first.
    tx_thread_terminate(&m_thread);
    tx_thread_delete(&m_thread);
    m_threadCreated = false;
    if (tx_thread_create(&m_thread, const_cast<CHAR*>("Display Task"), DisplayThreadProc,
                         ULONG(reinterpret_cast<uintptr_t>(this)), m_stack, kStackSize, kPriority, kPriority,
                         TX_NO_TIME_SLICE, TX_AUTO_START) != TX_SUCCESS) {
        Outlets().Log(kLogError, "tx_thread_create DISPLAY ERROR");
        return 0;
    }
    m_threadCreated = true;
    // Wakes the new task for a step at once.
    if (m_eventsCreated) tx_event_flags_set(&m_events, kEventStep, TX_OR);
    return 1;
}

// Any pointer may be null. The name and the image returned are the live ones, not copies, and
// change as the task runs.
uint8_t* CDisplay::TempGetDisplayReadFromPointer(uint32_t* rows, uint32_t* columns, uint8_t* state, const char** name,
                                                 uint8_t* windowCounter, uint32_t* frameCounter) {
    if (rows) *rows = m_rows;
    if (columns) *columns = m_columns;
    if (state) *state = m_state;
    if (name) *name = m_messageName;
    if (windowCounter) *windowCounter = m_windowCounter;
    if (frameCounter) *frameCounter = m_frameCounter;
    return m_output.data;
}

void CDisplay::DisplayThreadProc(ULONG input) {
    auto* self = reinterpret_cast<CDisplay*>(uintptr_t(input));
    for (;;) {
        ULONG got = 0;
        // Takes only the step bit and leaves the hold-ended bit for HoldStep. Steps signalled
        // while one is running merge into one.
        tx_event_flags_get(&self->m_events, kEventStep, TX_AND_CLEAR, &got, TX_WAIT_FOREVER);
        self->DisplayIt();
    }
}

// Runs in the timer's context, so it only sets flags and leaves the work to the task. They are set
// before the event, so the woken task finds them.
void CDisplay::timer_expiration_callback(ULONG input) {
    auto* self = reinterpret_cast<CDisplay*>(uintptr_t(input));
    self->m_holdRunning = 0;
    self->m_holdFired = 1;
    self->m_fitTicks = 0;
    self->m_timerActive = false;
    tx_event_flags_set(&self->m_events, kEventStep | kEventHoldEnded, TX_OR);
}

void CDisplay::ArmTimer(ULONG ticks) {
    StopTimer();
    if (!m_timerCreated) return;
    // A hold-ended bit left from an earlier hold must not end this one.
    ULONG got = 0;
    tx_event_flags_get(&m_events, kEventHoldEnded, TX_AND_CLEAR, &got, TX_NO_WAIT);
    // ThreadX needs at least 1 tick here; the 0 after it makes the timer fire once.
    tx_timer_change(&m_timer, ticks ? ticks : 1, 0);
    // Set before the timer starts, as an early expiry clears it and must not be overwritten.
    m_timerActive = true;
    tx_timer_activate(&m_timer);
}

void CDisplay::StopTimer() {
    if (m_timerCreated) tx_timer_deactivate(&m_timer);
    m_timerActive = false;
}

// Only leaves marks: the display step acts on them later. A frame request still waiting is
// dropped, and a deletion once asked for is not withdrawn by a later call without it.
void CDisplay::PlaylistChange(bool deleteShownFile) {
    m_playlistChanged = 1;
    m_pendingNextFrame = 0;
    m_frameSelectedHold = 0;
    if (deleteShownFile) m_deleteShownFile = 1;
    SetFrame(0);
}

void CDisplay::Fill(CImage& image, uint32_t colour) {
    if (!image.data) return;
    m_render.PatBltIt(&image, 0, 0, image.width, image.height, colour);
}

void CDisplay::ResetAllWindowStates(bool clear) {
    m_windowCounter = 0;
    for (CWindowState& s : m_windowStates) s.ResetWindowState(true);
    m_frameState.ResetWindowState(true);
    SetFrameEffect(true);
    if (clear) Fill(m_drawing, kTransparent);
}

// Has the text drawn again: the drawing is emptied and m_newFrame is set, which the next display
// step clears. The counter, if given, restarts from this redraw.
void CDisplay::SetTextToRender(uint8_t* counter) {
    if (counter) *counter = 0;
    m_newFrame = 1;
    Fill(m_drawing, kTransparent);
}

void CDisplay::ClearPrevious() {
    if (m_effect1.data) std::memset(m_effect1.data, 0, m_effect1.length);
}

void CDisplay::GetNextFrame() {
    m_effectDone = 1;
    // Set before the parse, since the callbacks run during it and pass this state to the composer.
    m_state = kStateEntry;
    ResetAllWindowStates(true);
    SetTextToRender(nullptr);
    Outlets().UpdateRTD();
    // While the message has frames the counter goes up, except for a frame chosen by request. With
    // two frames it reads 1, then 2; the next call finds none, loads a message and starts again at
    // 1.
    if (ParseNextFrame()) {
        if (!m_frameSelectedHold) m_frameCounter++;
        return;
    }
    m_frameCounter = 0;
    if (LoadNextMessage()) {
        m_frameCounter = 1;
        ParseNextFrame();
    } else {
        m_state = kStateNoMessage;
    }
}

void CDisplay::Heartbeat() {
    static_assert(sizeof(uint8_t) == 1);
    // The mark changes on every third call, so a full on and off takes six; the watchdog is served
    // on each call.
    if (++m_heartbeatCalls >= 3) {
        m_heartbeatCalls = 0;
        m_heartbeat = m_heartbeat ? 0 : 1;
    }
    ToggleWatchdog();
}

void CDisplay::ToggleWatchdog() { mon_watchdog(); }

void CDisplay::DisplayHeartbeat() {
    if (!m_heartbeat || !m_output.data || m_columns == 0) return;
    uint32_t row = m_rows ? m_rows - 1 : 0;
    // With output sections the row is the second section's last one, however
    // many follow it; a single section gives its own.
    const uint32_t sections = m_sections.GetCount();
    if (const CStype* s = sections > 0 ? m_sections.GetEntry(sections > 1 ? 1 : 0) : nullptr) row = s->h ? s->h - 1 : 0;
    // Records the row only if the output was blank until now, so blank must be read before the
    // next line clears it. The pixels set below make the output neither blank nor unchanged.
    m_step.beatRow = m_step.blank ? int(row) : -1;
    m_step.blank = m_step.outputKept = false;
    m_render.SetPixel(&m_output, int(m_columns - 1), int(row), kFullOn);
    if (Outlets().NetworkLinkUp() && m_columns > 1) m_render.SetPixel(&m_output, int(m_columns - 2), int(row), kFullOn);
}

void CDisplay::WriteManualCalData(uint8_t a, uint8_t b, uint8_t c) {
    // a takes the high byte: 1, 2, 3 give 0x010203. A negative size becomes 0 below, as it would
    // turn into a huge unsigned one.
    uint32_t colour = uint32_t(a) << 16 | uint32_t(b) << 8 | c;
    m_render.PatBltIt(&m_calibration, m_calibrate.x, m_calibrate.y, unsigned(std::max(0, m_calibrate.width)),
                      unsigned(std::max(0, m_calibrate.height)), colour);
}

// Cuts each section out of the output into one shared image and sends it by itself. Sections count
// from 1, as 0 is the whole sign in DisplayIt, and an empty one keeps its number though it is
// skipped.
void CDisplay::MultiModeCopyToDualPort() {
    for (uint32_t i = 0; const CStype* s = m_sections.GetEntry(i); i++) {
        if (s->w == 0 || s->h == 0) continue;
        m_sectionImage.bitsPerPixel = s->bits ? s->bits : m_depthBits;
        m_sectionImage.bytesPerPixel = uint8_t((m_sectionImage.bitsPerPixel + 7) / 8);
        m_sectionImage.width = uint16_t(s->w);
        m_sectionImage.height = uint16_t(s->h);
        m_render.BitBltIt(&m_sectionImage, 0, 0, s->w, s->h, &m_output, int(s->x), int(s->y), 0, 0);
        m_driver.CopyToDualPort(m_sectionImage.data, int(s->h), int(s->w), int(i + 1));
    }
}

void CDisplay::CalibrationInit() {
    // The first 50 calls only count. After that each image stays for 32 calls: with two files,
    // calls 50 to 81 show the first, 82 to 113 the second, and call 114 ends the sequence.
    if (m_calibrationCalls < unsigned(kCalibrationCountCalls)) {
        m_calibrationCalls++;
        return;
    }
    unsigned call = (m_calibrationCalls - kCalibrationCountCalls) % kCalibrationCycle;
    m_calibrationCalls++;
    if (call == 0) {
        // The next channel that loads; channels without a file are skipped.
        // Files carry the face's own index, as the calibration commands save
        // them and as the driver switches the face.
        bool loaded = false;
        while (!loaded && m_calibrationFace < m_faces) {
            loaded = m_calibrate.LoadFile(m_calibrationFace, kCalibrationChannels[m_calibrationChannel],
                                          m_calibration.data, m_calibration.length);
            if (loaded) m_driver.SetKvorDisplayMode(1, uint8_t(m_calibrationFace));
            // Advances whether or not the file loaded, so the search goes on from there next time
            // and ends after the last face.
            if (++m_calibrationChannel == kChannels) {
                m_calibrationChannel = 0;
                m_calibrationFace++;
            }
        }
        // No file is left: the counters go back for the next start, and the driver leaves the
        // calibration mode.
        if (!loaded) {
            m_calibrationStep = 0;
            m_calibrationCalls = 0;
            m_calibrationFace = m_calibrationChannel = 0;
            if (m_mode == DISPLAY_MODE_NORMAL) m_state = kStateBoot;
            m_driver.SetKvorDisplayMode(0, 0);
            return;
        }
    }
    if (m_output.data && m_calibration.data) std::memcpy(m_output.data, m_calibration.data, m_output.length);
}

// Shows the calibration image for 32 calls; the one after restores the driver's mode and ends the
// calibration.
void CDisplay::SendCalibrationFrame() {
    if (m_calibrationCalls == 0) m_driver.SetKvorDisplayMode(1, 0);
    if (m_calibrationCalls < unsigned(kCalibrationCycle)) {
        m_calibrationCalls++;
        if (m_output.data && m_calibration.data) std::memcpy(m_output.data, m_calibration.data, m_output.length);
        return;
    }
    m_calibrationCalls = 0;
    m_driver.SetKvorDisplayMode(0, 0);
    m_calibrationStep = 0;
}

// ---- the display step ----

void CDisplay::DisplayIt() {
    m_newFrame = 0;
    // Any other step in between may have drawn: only the next held one reuses.
    m_lastStep = m_step;
    m_step = StepEnd{};
    const uint8_t brightness = Outlets().SignBrightness();
    m_driver.SetBrightness(brightness);
    // The copy comes before any composing, so the sign shows the previous step's output, and the
    // time spent on composing does not delay it. outputKept tells the driver that the output was
    // not redrawn since the last copy.
    if (m_sections.GetCount() == 0)
        m_driver.CopyToDualPort(m_output.data, int(m_rows), int(m_columns), 0, m_lastStep.outputKept);
    else
        MultiModeCopyToDualPort();
    Outlets().DisplayLinkStep();

    RunPendingRequest();
    if (m_pendingNextFrame) {
        m_frameSelectedHold = 1;
        GetNextFrame();
        m_pendingNextFrame = 0;
        // The new frame makes the record of a blank output out of date.
        m_lastStep.blank = false;
        m_lastStep.beatRow = -1;
    }
    // A dark sign shows a blank output and its state does not move on, though a running hold timer
    // may still expire.
    if (brightness == 0) {
        BlankAgain();
        return;
    }
    const uint8_t calibration = m_calibrationStep;
    if (calibration == 1) {
        CalibrationInit();
        return;
    }
    if (calibration == 2) {
        SendCalibrationFrame();
        return;
    }
    // With any other calibration step the output stays as it is.
    if (calibration) return;
    if (ModeStep()) return;
    Outlets().CheckIOPorts();
    if (m_playlistChanged) {
        // Drops the current frame in whatever state it is, so that the switch below loads a
        // message.
        m_state = kStateNoMessage;
        m_playlistChanged = 0;
    }
    switch (m_state) {
        case kStateNoMessage:
            BlankAgain();
            DisplayHeartbeat();
            m_frameCounter = 0;
            if (LoadNextMessage()) {
                m_state = kStateEntry;
                GetNextFrame();
                // The new frame may have drawn over the blanked output, so the step is no longer
                // recorded as blank.
                m_step.blank = m_step.outputKept = false;
                m_step.beatRow = -1;
            }
            break;
        case kStateEntry:
            if (!m_effectDone) {
                FrameStep();
                break;
            }
            ResetAllWindowStates(false);
            // A frame without hold time goes straight to its exit effect, or to the next frame if
            // it has none.
            if (m_Message.frame.holdTime == 0) {
                if (!m_noExit) {
                    m_effectDone = 0;
                    m_state = kStateExit;
                    Fill(m_frameCopy, 0);
                } else {
                    GetNextFrame();
                }
                break;
            }
            // The first hold step runs in this same step, so no step passes between entry and
            // hold.
            StartHold();
            RefreshRule();
            HoldStep();
            break;
        case kStateHold:
            RefreshRule();
            HoldStep();
            break;
        case kStateExit:
            if (!m_effectDone)
                FrameStep();
            else
                GetNextFrame();
            break;
        default:  // the boot screens
            if (!BootScreensOn()) {
                m_state = kStateNoMessage;
                break;
            }
            // Each boot screen stays for one and a half times the frame rate in steps: 45 at a
            // rate of 30.
            if (++m_bootSteps < uint32_t(m_frameRate) * 3 / 2) break;
            m_bootSteps = 0;
            if (DisplayBootSequence()) m_state = kStateNoMessage;
            break;
    }
}

void CDisplay::FrameStep() {
    // Starts as done; the flags taken back from the composer during the parse can mark the effect
    // unfinished again.
    m_effectDone = 1;
    ParseCurrentFrame();
}

void CDisplay::StartHold() {
    m_refreshPhase = 0;
    m_state = kStateHold;
    const uint32_t hold = m_Message.frame.holdTime;
    m_holdRunning = uint32_t(m_frameRate) * hold / 100 - 1;
    // Cleared before the timer is armed, or the expiry of a very short hold could be lost.
    m_holdFired = 0;
    ArmTimer(hold);
    m_framePeriods = 0;
}

void CDisplay::EnterExit() {
    SetTextToRender(nullptr);
    ResetAllWindowStates(false);
    m_state = kStateExit;
    m_exitStart = 1;
    // Unfinished from the start, so the exit state runs at least one frame step before it moves
    // on.
    m_effectDone = 0;
}

void CDisplay::HoldStep() {
    // An effect still running is finished first, even if the hold time is over.
    if (!m_effectDone) {
        FrameStep();
        return;
    }
    const uint32_t hold = m_Message.frame.holdTime;
    // A hold this short ends within this step: the task blocks until the timer's bit comes. An
    // expiry that has already happened is not missed, as the bit stays set until it is taken.
    if (hold < kShortHoldTicks) {
        ULONG got = 0;
        if (m_noExit) {
            // The next frame is composed before the wait, so that work falls inside the hold.
            GetNextFrame();
            if (m_eventsCreated) tx_event_flags_get(&m_events, kEventHoldEnded, TX_AND_CLEAR, &got, TX_WAIT_FOREVER);
            return;
        }
        if (m_Message.frame.holdEffect == kHoldEffectFlash) {
            m_render.HoldTimeExpired();
            ParseCurrentFrame();
        }
        if (m_eventsCreated) tx_event_flags_get(&m_events, kEventHoldEnded, TX_AND_CLEAR, &got, TX_WAIT_FOREVER);
        EnterExit();
        return;
    }
    if (m_holdFired) {
        StopTimer();
        if (!m_noExit)
            EnterExit();
        else
            GetNextFrame();
        return;
    }
    HeldFrameStep();
}

// Saves drawing while a held frame does not change. If the last step was still and nothing asked
// for a redraw, the frame is walked through with effect pixels off, and the output is marked as
// kept for the next copy.
void CDisplay::HeldFrameStep() {
    m_imagesHeld = m_lastStep.heldStill && !m_newFrame;
    // Assumed still until a callback finds otherwise: a background image, or an effect step that
    // is not a plain copy.
    m_composeStill = true;
    m_render.SetEffectPixels(!m_imagesHeld);
    FrameStep();
    // Back on at once, as later steps draw through the same renderer.
    m_render.SetEffectPixels(true);
    m_step.outputKept = m_imagesHeld;
    m_imagesHeld = false;
    m_step.heldStill = m_composeStill && !WalkVaries() && m_effectDone && m_state == kStateHold && !m_frameEffect;
}

// Limits how often changing data redraws the text. At a rate of 30, the first change redraws at
// once and further ones after at least 2 periods; after 4 periods without a change it redraws once
// more and returns to the quiet phase, where it redraws every 3.
void CDisplay::RefreshRule() {
    const uint8_t periods = m_framePeriods;
    if (m_dataChanged & 1) {
        if (m_refreshPhase == 0 || periods >= m_refreshSteps[0]) {
            SetTextToRender(&m_framePeriods);
            m_refreshPhase = 1;
            m_dataChanged &= uint8_t(~1u);
        }
    } else if (m_refreshPhase == 0) {
        if (periods >= m_refreshSteps[1]) SetTextToRender(&m_framePeriods);
    } else if (periods >= m_refreshSteps[2]) {
        SetTextToRender(&m_framePeriods);
        m_refreshPhase = 0;
    }
}

// ---- the parser's callbacks ----

bool CDisplay::EffectStep(void* self, short x, short y, uint16_t w, uint16_t h, uint8_t effect, int speed,
                          CWindowState* state, uint8_t phase) {
    // The composer calls this static function with the pointer given as user in its context.
    CDisplay& d = *static_cast<CDisplay*>(self);
    // "None" copies the composed frame out and keeps it as shown; only at
    // the full rate (no delay between its steps) does it do both each time,
    // so that one such step can stand for the next.
    const bool copies = phase == kStateHold && effect == kHoldEffectNone && state && state->delayCounter == 0;
    const bool done = d.m_render.RenderEffect(x, y, w, h, effect, speed, state, phase, &d.m_effect1, &d.m_output,
                                              &d.m_frameCopy, &d.m_effect2, nullptr);
    // The delay is looked at again because rendering may have changed it.
    if (!copies || state->delayCounter != 0) d.m_composeStill = false;
    return done;
}

// Fills the composer's flags and context from the display's fields; each callback must call
// TakeComposerFlags afterwards, or the composer's changes are lost.
CFrameComposer& CDisplay::Composer() {
    CFrameComposer::Flags& f = m_composerFlags;
    f.displayState = m_state;
    f.exitStart = m_exitStart;
    f.noExit = m_noExit;
    f.frameEffect = m_frameEffect;
    f.effectDone = m_effectDone;
    f.windowCounter = m_windowCounter;
    f.newFrame = m_newFrame;
    CFrameComposer::Context& c = m_composer.context();
    c.message = &m_Message;
    c.render = &m_render;
    c.drawing = &m_drawing;
    c.frameCopy = &m_frameCopy;
    c.effectImage = &m_effect1;
    c.flags = &f;
    c.windowStates = m_windowStates;
    c.frameState = &m_frameState;
    c.step = &CDisplay::EffectStep;
    c.user = this;
    c.signWidth = uint16_t(m_columns);
    c.signHeight = uint16_t(m_rows);
    c.imagesHeld = m_imagesHeld;
    return m_composer;
}

// The display state and the new-frame mark are not taken back: the display alone changes them.
void CDisplay::TakeComposerFlags() {
    const CFrameComposer::Flags& f = m_composerFlags;
    m_exitStart = f.exitStart;
    m_noExit = f.noExit;
    m_frameEffect = f.frameEffect;
    m_effectDone = f.effectDone;
    m_windowCounter = f.windowCounter;
}

void CDisplay::OnFrameFound() {
    Composer().FrameFound();
    TakeComposerFlags();
    // An image's slot may be loaded anew: not known to stay the same.
    if (m_Message.frame.backgroundImage) m_composeStill = false;
}

void CDisplay::OnWindowFound() {
    Composer().WindowFound();
    TakeComposerFlags();
    if (m_Message.window.backgroundImage) m_composeStill = false;
    // Comes after the flags are taken back, as the layout picks its window state by the window
    // counter.
    Layout().BeginWindow();
}

void CDisplay::OnEndWindow() {
    Composer().EndWindow();
    TakeComposerFlags();
}

void CDisplay::OnEndFrame() {
    Composer().EndFrame();
    TakeComposerFlags();
}

// Leads the layout's plain function pointer back to this display's own fonts.
CPellorFont* CDisplay::FindFont(void* self, const char* name) {
    return static_cast<CDisplay*>(self)->GetPellorFont(name);
}

// Refilled on each call, because the window, the state and the new-frame mark change between
// callbacks. m_windowCounter must be a valid index here.
CTextLayout& CDisplay::Layout() {
    CTextLayout::Context& c = m_layout.context();
    c.message = &m_Message;
    c.currentLine = &m_CurrentLine;
    c.render = &m_render;
    c.drawing = &m_drawing;
    c.fonts = FontLookup{&CDisplay::FindFont, this};
    c.windowState = &m_windowStates[m_windowCounter];
    c.fields = Outlets().FieldSources();
    c.signHeight = m_rows;
    c.displayState = m_state;
    c.newFrame = m_newFrame != 0;
    return m_layout;
}

// The text callbacks from here on go straight to the layout. It gets the flags by value, so there
// is nothing to take back.
void CDisplay::OnRenderText(bool draw) { Layout().RenderRun(draw); }

void CDisplay::OnLineBreakFound(bool draw) { Layout().LineBreak(draw); }

void CDisplay::OnEndDimRendering() { Layout().EndDimRendering(); }

void CDisplay::OnHorizontalJustification() { Layout().HorizontalJustification(); }
