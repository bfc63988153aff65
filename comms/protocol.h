// One layer of a host protocol, and a stack of layers polled as one unit.
// A stack owns its layers and wires them once; the bottom layer reads its
// input when polled and hands it up, replies go down through SendData.
#pragma once

#include <cstdint>

class CProtocol {
public:
    virtual void SetLayers(CProtocol* upper, CProtocol* lower) {
        m_pUpper = upper;
        m_pLower = lower;
    }
    // Bottom layers read their input and pass it up; others return 0.
    virtual int Poll() = 0;
    // A block going down; the length, or a status.
    virtual int SendData(uint8_t* data, uint32_t length) = 0;
    // A block coming up from the layer below; the length.
    virtual int ProcessData(uint8_t* data, uint32_t length) = 0;
    // The peer went away (a network connection ended): forget what belonged
    // to it, so that the next one starts clean. Layers pass it up.
    virtual void EndSession() {}
    // A half-received frame is dropped; the rest of the session stays.
    virtual void ResetFraming() {}
    virtual ~CProtocol() = default;

    CProtocol* Upper() const { return m_pUpper; }
    CProtocol* Lower() const { return m_pLower; }
    uint8_t Enabled() const { return m_bEnabled; }
    void SetEnabled(uint8_t on) { m_bEnabled = on; }

protected:
    CProtocol() = default;
    CProtocol(const CProtocol&) = delete;
    CProtocol& operator=(const CProtocol&) = delete;

    CProtocol* m_pUpper = nullptr;
    CProtocol* m_pLower = nullptr;
    // 1 after construction; the command protocol's layers give it their own
    // meaning (authorised, link commands allowed).
    uint8_t m_bEnabled = 1;
};

class CProtocolStack {
public:
    // Whether the bottom layer's Poll returned non-zero: the owner polls
    // again until it does not, so one wake-up drains what has arrived.
    virtual int Poll() = 0;
    virtual ~CProtocolStack() = default;

protected:
    CProtocolStack() = default;
    CProtocolStack(const CProtocolStack&) = delete;
    CProtocolStack& operator=(const CProtocolStack&) = delete;
};
