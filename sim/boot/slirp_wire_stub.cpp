// Stands in for the user-mode network's wire until it is built: a wire that
// never starts.
#include <cstdio>

#include "sim_wire.h"
#include "sim_wire_slirp.h"

namespace sim {

namespace {
class UnbuiltWire : public Wire {
public:
    bool start(Sink) override {
        std::fprintf(stderr, "the user-mode network is not built into this signfw\n");
        return false;
    }
    void send(const uint8_t*, size_t) override {}
    bool up() const override { return false; }
    void stop() override {}
};
}  // namespace

__attribute__((weak)) std::unique_ptr<Wire> make_slirp_wire(const SlirpWireOptions&) {
    return std::make_unique<UnbuiltWire>();
}

}  // namespace sim
