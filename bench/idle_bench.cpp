// Host CPU used by an idle board: a booted signfw (wall mode, heartbeat loop
// only) against a host loop that wakes every 10 ms, over the same span.
// Usage: bench_idle [seconds, default 30] [signfw executable]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

// CPU time of every thread of a process, ns (first field of schedstat).
uint64_t process_cpu_ns(pid_t pid) {
    // The kernel lists a directory per live thread here, so the sum covers the threads that exist
    // at the moment of reading.
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    uint64_t total = 0;
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(dir + "/" + e->d_name + "/schedstat");
        uint64_t on_cpu = 0;
        // A thread that ended after it was listed has no readable file and adds nothing.
        if (f >> on_cpu) total += on_cpu;
    }
    closedir(d);
    return total;
}

// Counts the calling thread alone, so it has to be called on the thread being measured.
uint64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000ULL + uint64_t(ts.tv_nsec);
}

std::string read_all(const std::string& path) {
    // A file that does not exist yet reads as an empty string, so the start-up poll can begin
    // before the child has created its log.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The firmware prints a dot per start-up step and ends the line once it
// reaches the heartbeat loop.
bool booted(const std::string& console) {
    size_t at = console.find("Executing");
    return at != std::string::npos && console.find('\n', at) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    std::string exe = argc > 2 ? argv[2] : SIGNFW_EXE;
    char tmpl[] = "/tmp/signfw-idle-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string log = dir + "/console.log";

    pid_t child = fork();
    if (child == 0) {
        // Output and errors both go to the log, which the parent polls for the start-up line.
        int in = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        std::string data = dir + "/data";
        execl(exe.c_str(), exe.c_str(), "--data", data.c_str(), static_cast<char*>(nullptr));
        // Reached only if the exec failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!booted(read_all(log))) {
        // With WNOHANG the call gives 0 while the child runs and its pid once it has ended, so a
        // failed exec is noticed at the next poll, not after 120 s.
        if (std::chrono::steady_clock::now() > deadline || waitpid(child, nullptr, WNOHANG) == child) {
            std::fprintf(stderr, "signfw did not reach its heartbeat loop:\n%s\n", read_all(log).c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past the first heartbeat

    // Written by the loop thread and read after the join, which makes plain variables enough.
    uint64_t loop_cpu = 0, loop_wakes = 0;
    uint64_t board_start = process_cpu_ns(child);
    auto t0 = std::chrono::steady_clock::now();
    std::thread loop([&] {
        uint64_t start = thread_cpu_ns();
        auto end = t0 + std::chrono::duration<double>(seconds);
        // A relative sleep: each pass lasts 10 ms plus the wake-up delay, so 30 s give somewhat
        // under 3000 wakes.
        timespec ts{0, 10'000'000};
        while (std::chrono::steady_clock::now() < end) {
            clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
            loop_wakes++;
        }
        loop_cpu = thread_cpu_ns() - start;
    });
    loop.join();
    // Read while the child still runs, since its /proc entry goes away once it has been waited
    // for.
    uint64_t board_cpu = process_cpu_ns(child) - board_start;
    double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    kill(child, SIGTERM);
    // Waits for the child to end before the directory it uses is removed.
    waitpid(child, nullptr, 0);
    std::string rm = "rm -rf " + dir;
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());

    // 300 ms of CPU over a 30 s span is 1% of a core.
    double board_pct = 100.0 * double(board_cpu) / (span * 1e9);
    double loop_pct = 100.0 * double(loop_cpu) / (span * 1e9);
    std::printf("span                  %.1f s\n", span);
    std::printf("idle board (signfw)   %.1f ms CPU = %.3f%% of a core\n", double(board_cpu) / 1e6, board_pct);
    std::printf("10 ms host loop       %.1f ms CPU = %.3f%% of a core (%llu wakes)\n", double(loop_cpu) / 1e6, loop_pct,
                static_cast<unsigned long long>(loop_wakes));
    // Below 1 the board used less CPU than the loop; a loop time of zero prints 0 instead of
    // dividing by it.
    std::printf("board / loop          %.2f\n", loop_cpu ? double(board_cpu) / double(loop_cpu) : 0.0);
    return 0;
}
