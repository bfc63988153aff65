/*
 * Makes a wire's link look down, discarding frames both ways, while a file exists at a given path;
 * the check is made afresh per frame and link query.
 */
#include "sim_wire_link_file.h"

#include <sys/stat.h>

#include "sim_wire.h"

namespace sim {

namespace {

class LinkFileWire : public Wire {
public:
    LinkFileWire(std::unique_ptr<Wire> inner, std::string path) : inner_(std::move(inner)), path_(std::move(path)) {}
    // The sink handed to inner_ reads path_, which is destroyed before inner_, so the inner wire
    // is stopped first.
    ~LinkFileWire() override { stop(); }
    bool start(Sink sink) override {
        // With no inner wire, start succeeds yet up() stays false.
        if (!inner_) return true;
        return inner_->start([this, sink = std::move(sink)](std::vector<uint8_t> frame) {
            if (!file_there()) sink(std::move(frame));
        });
    }
    void send(const uint8_t* frame, size_t length) override {
        if (inner_ && !file_there()) inner_->send(frame, length);
    }
    bool up() const override { return inner_ && inner_->up() && !file_there(); }
    void stop() override {
        if (inner_) inner_->stop();
    }

private:
    bool file_there() const {
        struct stat st;
        // Any stat failure, not only a missing file, counts as absent.
        return ::stat(path_.c_str(), &st) == 0;
    }
    std::unique_ptr<Wire> inner_;
    std::string path_;
};

}  // namespace

std::unique_ptr<Wire> with_link_down_file(std::unique_ptr<Wire> inner, const std::string& path) {
    if (path.empty()) return inner;
    return std::make_unique<LinkFileWire>(std::move(inner), path);
}

}  // namespace sim
