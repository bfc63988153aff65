// signfw's clock on the wall: N times the host's ("--time-scale N"), and
// moved on at the host's request ("--clock"): during an advance the idle
// board does not wait for its next event but goes on at once, so the board
// runs that stretch of its time as fast as the host can run its work, and
// nothing on the board can tell (every event is still taken at its own time,
// in order). A host test so reaches what happens minutes into the board's
// time (the ten-minute display-health evaluation) in seconds, however slow
// the host, as long as no host peer is to answer meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_host_link.h"
#include "sim_kernel.h"
#include "sim_wall_clock.h"

namespace sim {

class BoardClock : public WallClock {
public:
    explicit BoardClock(uint64_t scale);
    // The host's time since the clock was made, times the scale, plus the
    // stretches advances skipped.
    uint64_t now_ns() override;
    // Advancing: the clock moves on to `at_ns` (or to the advance's end, if
    // that comes first) and the call returns at once. Otherwise the host
    // waits for it on `cv`.
    void sleep_until(std::condition_variable& cv, std::unique_lock<std::mutex>& l, uint64_t at_ns) override;
    // Begins an advance: the idle board skips ahead until the clock has
    // moved `ns` on from now. Returns the time it ends at.
    uint64_t advance(uint64_t ns);
    // Whether the advance ending at `end_ns` is over.
    bool reached(uint64_t end_ns) { return now_ns() >= end_ns; }

private:
    uint64_t host_ns() const;
    const uint64_t scale_;
    const std::chrono::steady_clock::time_point base_;
    std::atomic<uint64_t> skipped_{0};
    std::atomic<uint64_t> until_{0};  // the running advance's end (0: none)
};

// "--clock pty|tcp:PORT": lines from the host, each answered with one line.
//   advance SECONDS   the board's clock moves SECONDS (a decimal number) on,
//                     as fast as the host runs the board; answered when done
//   time              answered at once
// The answer is "at SECONDS" (the board's time since its start, to the
// microsecond); a line it cannot use gets "error: ..." and changes nothing.
class ClockControl {
public:
    // Null for "none"; on failure null with the reason in `error`.
    static std::unique_ptr<ClockControl> open(const std::string& spec, BoardClock& clock, std::string* error);
    ~ClockControl();
    const std::string& name() const { return link_->name(); }
    // One line from the host, its answer (the advance already over).
    // Exposed for tests; the link's lines come here.
    std::string answer(const std::string& line);
    // Before the process runs again for a restart (its links already handed
    // over): the line being answered and those waiting go with it, an
    // advance with what is left of it, so the host is never left without
    // its answer.
    void carry_over();

private:
    explicit ClockControl(BoardClock& clock);
    void take(const std::vector<uint8_t>& bytes);
    void serve();

    BoardClock& clock_;
    std::unique_ptr<HostLink> link_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::string> lines_;
    std::string partial_;
    bool stopping_ = false;
    bool carried_ = false;      // the next run answers what is left
    std::string serving_;       // the line being answered
    uint64_t serving_end_ = 0;  // its advance's end (0: not an advance)
    bool replying_ = false;     // its answer is being sent
    std::thread worker_;
};

}  // namespace sim
