#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim_host.h"
#include "sim_host_handover.h"
#include "sim_host_link.h"

namespace {

std::vector<std::string>& argv_storage() {
    static std::vector<std::string> a;
    return a;
}

// glibc hands (argc, argv, envp) to .init_array functions: the board gets
// the command line without the firmware's main having to pass it on.
void capture(int argc, char** argv, char**) {
    for (int i = 0; i < argc; i++) argv_storage().push_back(argv[i]);
    // A restart runs /proc/self/exe, which names the process "exe": it keeps
    // the name it was started with.
    char comm[32] = {};
    if (argc > 0 && prctl(PR_GET_NAME, comm) == 0 && std::string(comm) == "exe") {
        std::string name = argv[0];
        name = name.substr(name.find_last_of('/') + 1);
        prctl(PR_SET_NAME, name.substr(0, 15).c_str());
    }
}

// The options: everything after the program name.
std::vector<std::string> args() {
    auto& a = argv_storage();
    return a.empty() ? a : std::vector<std::string>(a.begin() + 1, a.end());
}
__attribute__((section(".init_array"), used)) void (*g_capture)(int, char**, char**) = capture;

std::string& dir_storage() {
    static std::string d;
    return d;
}

void make_dirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
}

}  // namespace

namespace sim {

const std::vector<std::string>& host_argv() { return argv_storage(); }

std::string host_option(const std::string& name, const std::string& fallback) {
    const std::string flag = "--" + name;
    auto a = args();
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i] == flag && i + 1 < a.size()) return a[i + 1];
        if (a[i].rfind(flag + "=", 0) == 0) return a[i].substr(flag.size() + 1);
    }
    return fallback;
}

bool host_flag(const std::string& name) {
    for (auto& s : args())
        if (s == "--" + name) return true;
    return false;
}

const std::string& data_dir() {
    std::string& d = dir_storage();
    if (d.empty()) {
        d = host_option("data", "data");
        make_dirs(d);
    }
    return d;
}

void set_data_dir(const std::string& dir) {
    dir_storage() = dir;
    make_dirs(dir);
}

void host_restart() {
    std::vector<char*> argv;
    std::vector<std::string> args = host_argv();
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    HostLink::hand_over_all();
    prepare_restart_descriptors();
    execv("/proc/self/exe", argv.data());
    std::perror("restart");
    std::_Exit(1);
}

}  // namespace sim
