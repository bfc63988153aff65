/*
 * Wires both serial drivers to one shared direction object and event group.
 */
#include "comms/comm.h"

#include <cstdlib>

CComm::CComm() {
    for (int i = 0; i < 2; i++) {
        m_drivers[i].SetDirection(&m_direction, i);
        m_drivers[i].SetEventFlags(&m_rxEvents);
    }
}

CComm::~CComm() { std::free(m_stack); }
