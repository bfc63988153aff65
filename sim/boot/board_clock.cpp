#include "board_clock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

// What a restart carries to the next run: lines, each ended by '\n'.
constexpr const char* kCarryVariable = "SIGNFW_CLOCK_CARRY";

// The longest advance one line may ask for: eleven board days.
constexpr double kMostSeconds = 1e6;

std::string at_text(uint64_t ns) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "at %llu.%06llu", static_cast<unsigned long long>(ns / 1'000'000'000ULL),
                  static_cast<unsigned long long>(ns % 1'000'000'000ULL / 1000));
    return buf;
}

// "SECONDS": a plain decimal number, 0 to kMostSeconds.
bool seconds(const std::string& text, uint64_t* ns) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (errno || *end || !std::isfinite(v) || v < 0 || v > kMostSeconds) return false;
    *ns = uint64_t(std::llround(v * 1e9));
    return true;
}

}  // namespace

BoardClock::BoardClock(uint64_t scale)
    : scale_(std::max<uint64_t>(scale, 1)), base_(std::chrono::steady_clock::now()) {}

uint64_t BoardClock::host_ns() const {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - base_).count());
}

uint64_t BoardClock::now_ns() { return host_ns() * scale_ + skipped_.load(); }

void BoardClock::sleep_until(std::condition_variable& cv, std::unique_lock<std::mutex>& l, uint64_t at_ns) {
    uint64_t now = now_ns();
    if (at_ns <= now) return;
    uint64_t until = until_.load();
    if (now < until) {
        // Only the holder of the kernel's lock sleeps, so only one moves it.
        skipped_.fetch_add(std::min(at_ns, until) - now);
        return;
    }
    uint64_t skipped = skipped_.load();
    cv.wait_until(l, base_ + std::chrono::nanoseconds((at_ns - skipped) / scale_));
}

uint64_t BoardClock::advance(uint64_t ns) {
    uint64_t end = now_ns() + ns;
    until_.store(std::max(until_.load(), end));
    // The idle board may be asleep until its next event: it goes on at once.
    post_from_host([] {});
    return end;
}

std::unique_ptr<ClockControl> ClockControl::open(const std::string& spec, BoardClock& clock, std::string* error) {
    if (spec == "none") return nullptr;
    std::unique_ptr<ClockControl> c(new ClockControl(clock));
    ClockControl* self = c.get();
    c->link_ = HostLink::open(
        spec, [self](const std::vector<uint8_t>& bytes) { self->take(bytes); }, error, "clock");
    if (!c->link_) return nullptr;
    // Read once and dropped: programs the board starts must not take it.
    if (const char* carried = std::getenv(kCarryVariable)) {
        c->take(std::vector<uint8_t>(carried, carried + std::strlen(carried)));
        unsetenv(kCarryVariable);
    }
    c->worker_ = std::thread([self] { self->serve(); });
    return c;
}

ClockControl::ClockControl(BoardClock& clock) : clock_(clock) {}

ClockControl::~ClockControl() {
    {
        std::lock_guard<std::mutex> g(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
    link_.reset();
}

// The link's reader thread: whole lines go to the worker, which may wait
// for an advance while the reader goes on reading.
void ClockControl::take(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> g(m_);
    for (uint8_t c : bytes) {
        if (c == '\n' || c == '\r') {
            if (!partial_.empty()) lines_.push_back(partial_);
            partial_.clear();
        } else if (partial_.size() < 200) {
            partial_ += char(c);
        }
    }
    cv_.notify_all();
}

void ClockControl::serve() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
        cv_.wait(l, [this] { return stopping_ || carried_ || !lines_.empty(); });
        if (stopping_ || carried_) return;
        serving_ = lines_.front();
        serving_end_ = 0;
        lines_.pop_front();
        l.unlock();
        std::string reply = answer(serving_) + "\n";
        l.lock();
        if (carried_) return;
        replying_ = true;
        l.unlock();
        link_->send(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
        l.lock();
        replying_ = false;
        serving_.clear();
        cv_.notify_all();
    }
}

void ClockControl::carry_over() {
    std::unique_lock<std::mutex> l(m_);
    // An answer already on its way is let out first.
    cv_.wait_for(l, std::chrono::seconds(1), [this] { return !replying_; });
    carried_ = true;
    cv_.notify_all();
    std::string text;
    if (!serving_.empty() && !replying_) {
        if (serving_end_ != 0) {
            uint64_t now = clock_.now_ns();
            uint64_t left = serving_end_ > now ? serving_end_ - now : 0;
            char buf[48];
            std::snprintf(buf, sizeof buf, "advance %llu.%09llu",
                          static_cast<unsigned long long>(left / 1'000'000'000ULL),
                          static_cast<unsigned long long>(left % 1'000'000'000ULL));
            text += buf;
        } else {
            text += serving_;
        }
        text += '\n';
    }
    for (const std::string& line : lines_) text += line + '\n';
    text += partial_;
    if (text.empty())
        unsetenv(kCarryVariable);
    else
        setenv(kCarryVariable, text.c_str(), 1);
}

std::string ClockControl::answer(const std::string& line) {
    std::string word = line.substr(0, line.find(' '));
    std::string rest = word.size() < line.size() ? line.substr(word.size() + 1) : "";
    if (word == "time" && rest.empty()) return at_text(clock_.now_ns());
    if (word != "advance") return "error: unknown command '" + line + "' (advance SECONDS, time)";
    uint64_t ns = 0;
    if (!seconds(rest, &ns)) return "error: advance takes seconds, 0 to 1000000";
    uint64_t end = clock_.advance(ns);
    // The idle board skips ahead to it; a busy one gets there at its pace.
    std::unique_lock<std::mutex> l(m_);
    serving_end_ = end;
    while (!clock_.reached(end)) {
        if (stopping_ || carried_) return "error: the board stopped";
        cv_.wait_for(l, std::chrono::milliseconds(1));
    }
    return at_text(clock_.now_ns());
}

}  // namespace sim
