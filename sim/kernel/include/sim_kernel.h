// Control of the simulated processor and kernel: boot, simulated time,
// device events and tear-down. Only sim/ and tests use this header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

enum class TimeMode {
    Wall,     // the tick is paced to the wall clock
    Virtual,  // time moves only as the test lets it; idle time is skipped
};

// Wall mode's clock (sim_wall_clock.h).
class WallClock;

struct KernelOptions {
    TimeMode mode = TimeMode::Virtual;
    // Board port start (vectors, tick). Null: a plain 10 ms kernel tick.
    void (*low_level_init)() = nullptr;
    // Application start hook, run once before any thread.
    void (*application_define)(void* first_unused_memory) = nullptr;
    // Size of the free-memory region handed to the application hook.
    uint32_t free_memory_bytes = 2u * 1024u * 1024u;
    // Simulated cost of one register access and of one monitor call.
    uint64_t register_cost_ns = 250;
    uint64_t monitor_cost_ns = 2000;
    // Wall mode: the clock time follows. Null: the host's steady clock.
    WallClock* wall_clock = nullptr;
    // How long (host time) a shut-down waits for the threads to stop: a
    // thread stops at its next scheduling point, and one that spins without
    // any (a loop on memory alone) would hold the shut-down for ever. Those
    // still running when it is over are given up (abandoned_threads). 0: no
    // limit.
    uint64_t shutdown_wait_ns = 0;
    // Wall mode, idle: events due up to this far ahead of the clock are
    // taken at once instead of after a host sleep of their own (0: none).
    // An idle board's display steps 120 times a second and each frame's
    // transfers complete a millisecond or two later; a host sleep and wake
    // for each costs more than the frames themselves. Simulated time then
    // runs at most this far ahead of the clock; host input still wakes the
    // idle host at once.
    uint64_t idle_lead_ns = 0;
};

constexpr uint64_t kNsPerTick = 10'000'000;
constexpr uint64_t kTimerClockHz = 32'000'000;

// Boots the kernel: low-level start and application hook run before this
// returns. In virtual mode the world then waits for run_ticks/run_for.
void kernel_boot(const KernelOptions& options);
bool kernel_running();
// Whether the running kernel paces its tick to the wall clock.
bool wall_mode();
// Stops every kernel thread and clears all kernel, processor and event state.
void kernel_shutdown();
// The threads the last shut-down gave up on (KernelOptions::shutdown_wait_ns),
// by name. Their host threads still run firmware code: the process should end
// (hold_image_files first) rather than tear the board down under them.
std::vector<std::string> abandoned_threads();

// Virtual mode: lets the system run until `ticks` more ticks have passed
// (or, for run_for_ns, that much simulated time) and every thread is idle or
// has run past that point. Returns with the whole world stopped.
void run_ticks(uint64_t ticks);
void run_for_ns(uint64_t ns);
// Virtual mode: `fn` runs on the caller's thread as each run_ticks or
// run_for_ns begins, the world still stopped, so that a model watching host
// input (sockets the test wrote to since the last run) sees it at the time
// the run starts, as a host-side watch sees it at once on the wall clock.
// Registering the same function again does nothing.
void at_each_run(void (*fn)());

// Current simulated time since boot.
uint64_t now_ns();

// A scheduling point that costs `ns` of simulated time: pending device events
// and interrupts are taken, and a readied higher-priority thread runs.
void charge(uint64_t ns);
void charge_register_access();
void charge_monitor_call();
// A busy wait of `ns` on the CPU: time moves on event by event, so that each
// device event and interrupt falling inside it is taken at its own time.
// Time spent in handlers or other threads does not count towards it.
void charge_busy(uint64_t ns);

// Device events: run, in device context, once simulated time reaches `at_ns`.
// They may change device state and raise interrupt lines, not call the kernel.
using EventId = uint64_t;
EventId schedule_at(uint64_t at_ns, std::function<void()> fn);
EventId schedule_in(uint64_t delay_ns, std::function<void()> fn);
// On the wall clock an idle host does not wake for this one: it is taken at
// its own time, in order, once something else wakes the host. The device
// schedules an ordinary event where the host must be awake (the end of a
// burst), so that nothing it shows the host comes late. In virtual time it
// is an ordinary event.
EventId schedule_quiet_at(uint64_t at_ns, std::function<void()> fn);
void cancel_event(EventId id);
// From a host thread outside the simulation (console, sockets): runs `fn` as
// a device event at the next scheduling point.
void post_from_host(std::function<void()> fn);
// Wall mode on the host's own clock: the idle host waits on `fd` as well
// (a host-side epoll set of sockets) and after each such wait calls `take`
// as a host thread outside the simulation, saying whether `fd` turned
// readable (it may ready threads through kernel calls, and must not block).
// A watcher of the same set leaves what comes while idle_host_polling() to
// the idle host: one host thread switch less between the host and the
// thread it readies. The setting outlives a kernel's shut-down; -1 ends it.
void set_idle_host_input(int fd, void (*take)(bool readable));
bool idle_host_polling();

// The external interrupt input of the processor (driven by the interrupt
// controller model; kept by the processor model).
void set_external_interrupt_line(bool asserted);

// True while interrupt-context code (handlers, timer callbacks) runs.
bool in_interrupt_context();

// Failures of the simulation itself (unclaimed addresses, unhandled
// interrupts). The default prints the text and aborts.
using FaultHandler = void (*)(const std::string& what);
void set_fault_handler(FaultHandler handler);
[[noreturn]] void fault(const std::string& what);

// Wall mode: blocks the caller until request_stop; returns its code.
int wait_for_stop();
void request_stop(int code);

}  // namespace sim
