/*
 * Forwards the content code's requests to the firmware's global objects: display, log,
 * peripherals, network, document store and monitor. Most methods are a single call that fixes some
 * arguments or turns a result into a plain type, and the class keeps no state of its own in the
 * methods here. The counter methods share CounterOf, which turns a counter number into an object
 * or null, so a request for a missing counter does nothing or returns a neutral value. Callers
 * reach the shared instance through SystemOutlets.
 */
#include "content/outlets.h"

#include "comms/plr_application_layer.h"
#include "comms/plr_data_link_layer.h"
#include "diagnostics/records/notifications.h"
#include "display/z5display.h"
#include "net/phy.h"
#include "net/z5enet.h"
#include "peripherals/peripheral.h"
#include "platform/monitor.h"
#include "xml/doc_store.h"
#include "xml/log_manager.h"

namespace {
// Stops the build if the two counts drift apart, since CounterOf checks its range against the
// peripheral's count.
static_assert(CContentOutlets::kCounters == CPeripheral::kCounters);

// Numbers start at 1, while the peripheral's index starts at 0: number 1 gives Counter(0). Zero
// and numbers above kCounters give null, and testing for zero first keeps the subtraction from
// wrapping.
CCounter* CounterOf(uint8_t number) {
    return number >= 1 && number <= CPeripheral::kCounters ? g_Peripheral.Counter(number - 1u) : nullptr;
}
}  // namespace

void CContentOutlets::PlaylistChange(bool deleteFile) { g_Display.PlaylistChange(deleteFile); }
uint32_t CContentOutlets::ShownMessageId() { return g_Display.GetCurrentMessageId(); }
const char* CContentOutlets::ShownMessageName() { return g_Display.GetCurrentMessageName(); }
void CContentOutlets::SetDisplayMode(uint8_t mode) { g_Display.SetMode(mode, 0, 0); }

// The cast only fits AddEntry's parameter type. The text may be a literal, so AddEntry must not
// write through the pointer.
void CContentOutlets::Log(uint8_t type, const char* text) { g_Log.AddEntry(type, const_cast<char*>(text)); }

void CContentOutlets::EnableWatchdog(int value) { mon_enawatchdog(value); }
// The two outputs are written only on success; after false they hold whatever the caller had in
// them.
bool CContentOutlets::FlashSpace(uint64_t* freeBytes, uint64_t* deadBytes) {
    docstore::FlashSpaceInfo info;
    if (!docstore::FlashSpace(&info)) return false;
    *freeBytes = info.free;
    *deadBytes = info.dead;
    return true;
}
// The path's address travels as an integer because the monitor call takes a long in that place.
long CContentOutlets::FlashFillFigure() { return mon_tfsctrl(20, reinterpret_cast<long>("//SF/"), 0); }
int CContentOutlets::BoardTemperature() { return mon_gettemp(); }
// Initializes the controller and then reads once, dropping whatever comes back. The buffer has
// eight bytes, the largest payload of a classic CAN frame.
void CContentOutlets::StartCan() {
    mon_caninit(1, 6, 200);
    unsigned long id = 0;
    int remote = 0, length = 0;
    unsigned char data[8] = {};
    mon_canrx(&id, &remote, &length, data);
}

int64_t CContentOutlets::GmtSeconds() { return g_Peripheral.Clock().GetGMTime(false); }
void CContentOutlets::LocalTime(struct tm* t) { g_Peripheral.Clock().GetLocalTime(t); }
void CContentOutlets::StartClock() { g_Peripheral.Clock().Init(); }
void CContentOutlets::SyncClock() { g_Peripheral.Clock().SyncClock(); }

void CContentOutlets::Poll(uint8_t kind, uint32_t id) { g_Peripheral.Poll(kind, id, 0, 0); }
void CContentOutlets::SetDimming(bool automatic, uint8_t level) { g_Peripheral.Light().SetMode(automatic, level, 0); }
void CContentOutlets::ReadDirectLight() { g_Peripheral.Light().GetDirectLight(); }
// Runs two checks in turn: the board and sensor values passed in, then the module summary together
// with the current time.
void CContentOutlets::CheckThreshold(int16_t board, int16_t sensor) {
    CLight& light = g_Peripheral.Light();
    light.CheckThreshold(board, sensor);
    // Then the display modules' own temperatures, as the node database last
    // summed them up.
    ModuleTemperatureSummary modules = g_DiagDB.TakeModuleTemperatures();
    light.CheckArvaneOvertemp(modules, uint32_t(GmtSeconds()));
}
int CContentOutlets::Temperature() { return g_Peripheral.Temperature().GetCelsiusTemp(); }
int CContentOutlets::LightLevel() { return g_Peripheral.Light().GetLightLevel(); }
void CContentOutlets::UpdateSensorConnections() {
    g_Peripheral.Light().UpdateConnectionStatus();
    g_Peripheral.Temperature().UpdateConnectionStatus();
}
uint32_t CContentOutlets::CounterRunningMask() { return g_Peripheral.GetCounterRunningMask(); }
// Returns 0 for a missing counter as well as when Init itself returns 0.
int CContentOutlets::CounterInit(uint8_t n) {
    CCounter* c = CounterOf(n);
    return c ? c->Init() : 0;
}
void CContentOutlets::CounterIncrement(uint8_t n) {
    if (CCounter* c = CounterOf(n)) c->Increment();
}
void CContentOutlets::CounterStart(uint8_t n, bool restart) {
    if (CCounter* c = CounterOf(n)) c->Start(restart);
}
void CContentOutlets::CounterStop(uint8_t n) {
    if (CCounter* c = CounterOf(n)) c->Stop();
}
void CContentOutlets::CounterSet(uint8_t n, int32_t step, int32_t start, int32_t end, uint8_t flags, uint16_t field) {
    if (CCounter* c = CounterOf(n)) c->Set(step, start, end, flags, field);
}
// A missing counter reads as not finished, so waiting on one would not end through this test.
bool CContentOutlets::CounterFinished(uint8_t n) {
    CCounter* c = CounterOf(n);
    return c && c->IsFinished();
}

bool CContentOutlets::PollPhy() { return nx_poll_phy() != 0; }
// Takes an index from 0, not a number from 1, and so bypasses CounterOf. Index 0 here is the
// counter that CounterStart calls 1.
uint32_t CContentOutlets::CounterActivationTime(uint8_t index) {
    CCounter* c = g_Peripheral.Counter(index);
    return c ? c->GetActivationTime() : 0;
}
void CContentOutlets::SetCounterActivationTime(uint8_t index, uint32_t seconds) {
    if (CCounter* c = g_Peripheral.Counter(index)) c->SetActivationTime(seconds);
}

void CContentOutlets::RouterCheck() { g_Enet.RequestRouterJob(); }
void CContentOutlets::SntpPoll() { g_Peripheral.Clock().Sntp().Poll(); }
void CContentOutlets::DhcpRefresh() { g_Enet.RequestDHCPRefresh(); }
// True only when all three settings have a first character; one blank setting is enough to make it
// false.
bool CContentOutlets::RouterCheckSet() {
    return g_Enet.updateHost[0] && g_Enet.updateUser[0] && g_Enet.updatePassword[0];
}
// Needs both the client switched on and a primary server entered.
bool CContentOutlets::SntpSet() {
    CClock& clock = g_Peripheral.Clock();
    return clock.SntpClientOn() && clock.SntpPrimary()[0];
}
bool CContentOutlets::MessagesInFlash() { return CPlrApplicationLayer::m_bUseFlashFileSystem != 0; }
// The flush is skipped when the card is not ready.
void CContentOutlets::FlushCard() {
    if (docstore::IsCardReady()) docstore::CardFlush();
}
// Reads and clears the flag, so one reception is reported once. Several receptions between two
// calls give a single true.
bool CContentOutlets::TakeDataReceived() {
    if (!CPlrDataLinkLayer::m_bDataReceived) return false;
    CPlrDataLinkLayer::m_bDataReceived = 0;
    return true;
}

// The instance is built on the first call, so it can be used during static initialization whatever
// order the source files are initialized in.
CContentOutlets& SystemOutlets() {
    static CContentOutlets outlets;
    return outlets;
}
