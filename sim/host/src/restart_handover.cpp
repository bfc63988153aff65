#include "sim_host_handover.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace sim {

namespace {

// The environment carries the hand-over through the exec: one
// "ROLE SPEC FD,FD,..." record per endpoint, records split by ';'.
constexpr const char* kVariable = "SIGNFW_HANDOVER";

struct Record {
    std::string spec;
    std::vector<int> fds;
};

struct State {
    std::mutex m;
    std::set<int> kept;
    std::map<std::string, Record> outgoing;
    std::map<std::string, Record> incoming;
    bool read = false;
};

State& S() {
    static State s;
    return s;
}

bool plain(const std::string& word) {
    if (word.empty()) return false;
    for (char c : word)
        if (c == ' ' || c == ';' || c == ',' || c == '\n') return false;
    return true;
}

// Read once, then dropped from the environment: programs the board starts
// must not take it for their own.
void read_incoming(State& s) {
    if (s.read) return;
    s.read = true;
    const char* text = std::getenv(kVariable);
    if (!text) return;
    std::stringstream all(text);
    std::string one;
    while (std::getline(all, one, ';')) {
        std::stringstream words(one);
        std::string role, spec, list;
        if (!(words >> role >> spec >> list)) continue;
        Record r{spec, {}};
        std::stringstream fds(list);
        std::string fd;
        bool ok = true;
        while (std::getline(fds, fd, ',')) {
            char* end = nullptr;
            long v = std::strtol(fd.c_str(), &end, 10);
            // -1 stands for "none" (a listening socket without a client);
            // anything else must be an open descriptor of this process.
            if (!end || *end || (v != -1 && (v < 3 || fcntl(int(v), F_GETFD) < 0))) ok = false;
            r.fds.push_back(int(v));
        }
        if (ok) s.incoming[role] = r;
    }
    unsetenv(kVariable);
}

}  // namespace

void keep_across_restart(int fd) {
    std::lock_guard<std::mutex> g(S().m);
    if (fd >= 0) S().kept.insert(fd);
}

void hand_over(const std::string& role, const std::string& spec, const std::vector<int>& fds) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.m);
    if (!plain(role) || !plain(spec)) return;
    for (int fd : fds)
        if (fd >= 0) s.kept.insert(fd);
    s.outgoing[role] = Record{spec, fds};
}

std::vector<int> take_handed_over(const std::string& role, const std::string& spec) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.m);
    read_incoming(s);
    auto it = s.incoming.find(role);
    if (it == s.incoming.end()) return {};
    Record r = it->second;
    s.incoming.erase(it);
    if (r.spec == spec) return r.fds;
    // Another endpoint than the one now asked for: not ours to use.
    for (int fd : r.fds)
        if (fd >= 0) ::close(fd);
    return {};
}

void prepare_restart_descriptors() {
    State& s = S();
    std::lock_guard<std::mutex> g(s.m);
    if (DIR* d = ::opendir("/proc/self/fd")) {
        std::vector<int> open;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            int fd = std::atoi(e->d_name);
            if (fd > 2 && fd != ::dirfd(d)) open.push_back(fd);
        }
        ::closedir(d);
        for (int fd : open) {
            int flags = fcntl(fd, F_GETFD);
            if (flags < 0) continue;
            bool keep = s.kept.count(fd) != 0;
            fcntl(fd, F_SETFD, keep ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC));
        }
    }
    std::string text;
    for (auto& [role, r] : s.outgoing) {
        if (!text.empty()) text += ';';
        text += role + " " + r.spec + " ";
        for (size_t i = 0; i < r.fds.size(); i++) text += (i ? "," : "") + std::to_string(r.fds[i]);
    }
    if (text.empty())
        unsetenv(kVariable);
    else
        setenv(kVariable, text.c_str(), 1);
}

}  // namespace sim
