// The polling application's request builders: the console's record
// requests and the configuration and boot-load requests.
#include "diagnostics/display_link/arvane4_diagnostics_app.h"
#include "hw/display_link.h"

namespace dk = hw::display_link;

// The range test comes first, so m_path is not indexed outside 0 to 3; any other port gets the
// primary word. Any nonzero path counts as secondary here.
uint32_t CArvane4DiagnosticsAPP::ReadWord(int port) const {
    return port >= 0 && port < 4 && m_path[port] ? diag_word::kReadSecondary : diag_word::kReadPrimary;
}

// Chooses the path just as ReadWord does, so reads and writes to a port take the same link.
uint32_t CArvane4DiagnosticsAPP::WriteWord(int port) const {
    return port >= 0 && port < 4 && m_path[port] ? diag_word::kWriteSecondary : diag_word::kWritePrimary;
}

// The common end of the builders in this file. The packet starts zeroed, all four payload words
// are then written, and count states how many of them the request claims. The result is whatever
// SendDiagnosticRequest returns.
int CArvane4DiagnosticsAPP::Request(unsigned char port, unsigned type, unsigned short address, unsigned char verbosity,
                                    uint32_t command, unsigned count, uint32_t p0, uint32_t p1, uint32_t p2,
                                    uint32_t p3) {
    Diagnostic_Packet_Tx r = {};
    r.verbosity = verbosity;
    r.port = port;
    r.command = command;
    r.deviceType = type;
    r.address = address;
    r.payloadCount = count;
    r.payload[0] = p0;
    r.payload[1] = p1;
    r.payload[2] = p2;
    r.payload[3] = p3;
    return SendDiagnosticRequest(&r);
}

// Defines one read request. The kind travels as the first payload word, and the port's current
// path picks the read command. These requests do not call Expect, so the expected reply stays as
// it was.
#define ARVANE4_READ(name, type, count, kind)                                                               \
    int CArvane4DiagnosticsAPP::name(unsigned char port, unsigned short address, unsigned char verbosity) { \
        return Request(port, type, address, verbosity, ReadWord(port), count, kind);                        \
    }
// The Various requests declare four payload words and the others three.
ARVANE4_READ(LogicCardStaticRequest, diag_node::kLogicCard, 3, 1)
ARVANE4_READ(LogicCardDynamicRequest, diag_node::kLogicCard, 3, 2)
ARVANE4_READ(LogicCardVariousRequest, diag_node::kLogicCard, 4, 3)
ARVANE4_READ(LumarelStaticRequest, diag_node::kPixelDriver, 3, 1)
ARVANE4_READ(LumarelDynamicRequest, diag_node::kPixelDriver, 3, 2)
ARVANE4_READ(LumarelVariousRequest, diag_node::kPixelDriver, 4, 3)
ARVANE4_READ(MLCStaticRequest, diag_node::kMLC, 3, 1)
ARVANE4_READ(MLCDynamicRequest, diag_node::kMLC, 3, 2)
ARVANE4_READ(MLCVariousRequest, diag_node::kMLC, 4, 3)
ARVANE4_READ(MLC_Module_StaticRequest, diag_node::kModule, 3, 1)
ARVANE4_READ(MLC_Module_DynamicRequest, diag_node::kModule, 3, 2)
ARVANE4_READ(MLC_Module_Created, diag_node::kModule, 3, 4)
#undef ARVANE4_READ

void CArvane4DiagnosticsAPP::Expect(unsigned type, unsigned short address, uint32_t command) {
    // One expectation is held at a time, and a new one replaces it. Type and command are cut to 16
    // bits: 0x12345678 is kept as 0x5678.
    m_expectType = uint16_t(type);
    m_expectAddress = address;
    m_expectCommand = uint16_t(command);
}

int CArvane4DiagnosticsAPP::Tx_MLC_Verify_Config(unsigned char port, unsigned char mlc) {
    Expect(diag_node::kMLC, mlc, 3);
    return Request(port, diag_node::kMLC, mlc, m_verbosity, ReadWord(port), 4, 3, dk::kNodeVerifyParam, 0, 8);
}

int CArvane4DiagnosticsAPP::MLC_Send_Output_Config(unsigned char port, unsigned char mlc, unsigned char output) {
    // The masks keep both table indexes within 0 to 7; the request itself carries mlc and output
    // as given.
    uint32_t node = NodeConfig(port).mlc[mlc & 7].outputs[output & 7].node & 0xFFFF;
    Expect(diag_node::kMLC, mlc, dk::kNodeOutputConfig);
    return Request(port, diag_node::kMLC, mlc, m_verbosity, WriteWord(port), 3, dk::kNodeOutputConfig, output, node);
}

int CArvane4DiagnosticsAPP::MLC_Send_Pixel_Config(unsigned char port, unsigned char mlc, unsigned char index) {
    // Two indexes share an output, the even one sending dat0 and the odd one dat1: index 5 is
    // output 2, dat1.
    const MLC_OUTPUT& o = NodeConfig(port).mlc[mlc & 7].outputs[(index / 2) & 7];
    uint32_t value = (index % 2 ? o.dat1 : o.dat0) & 0xFFFF;
    Expect(diag_node::kMLC, mlc, dk::kNodePixelConfig);
    return Request(port, diag_node::kMLC, mlc, m_verbosity, WriteWord(port), 3, dk::kNodePixelConfig, index, value);
}

// The code is the whole payload, and its low 16 bits are the command expected back.
int CArvane4DiagnosticsAPP::Node_Unlock(unsigned char type, unsigned char port, unsigned short address, uint32_t code) {
    Expect(type, address, code);
    return Request(port, type, address, m_verbosity, WriteWord(port), 1, code);
}

int CArvane4DiagnosticsAPP::Tx_NodeBootloadStatusRequest(unsigned short type, unsigned char port,
                                                         unsigned short address) {
    // An unknown type returns 3 before Expect, so nothing is sent and the earlier expectation
    // stays.
    if (type >= diag_node::kTypes) return 3;
    // Only a path of exactly 1 is the secondary one here.
    uint32_t read = port < 4 && m_path[port] == 1 ? diag_word::kReadSecondary : diag_word::kReadPrimary;
    Expect(type, address, 1);
    return Request(port, type, address, m_verbosity, read, 3, 1);
}
