// The simulated monitor, powered on for a whole test program over a fresh
// data folder, with some of its services answered by the program's stand-ins.
// The call layer is bound (monConnect) once before the first test, so the
// firmware reaches a stand-in exactly as it reaches a real service.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hw/monitor.h"

namespace montest {

// A stand-in as the service table holds it; F must be the exact signature
// the call layer casts that service to.
template <class F>
mon::Service service(F* fn) {
    return reinterpret_cast<mon::Service>(fn);
}

class MonitorEnvironment : public ::testing::Environment {
public:
    using StandIns = std::vector<std::pair<int, mon::Service>>;
    explicit MonitorEnvironment(StandIns stand_ins) : stand_ins_(std::move(stand_ins)) {}
    void SetUp() override;
    void TearDown() override;

private:
    StandIns stand_ins_;
    std::string dir_;
};

}  // namespace montest
