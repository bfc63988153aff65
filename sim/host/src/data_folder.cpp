#include "sim_data_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim_host_handover.h"

namespace sim {

namespace {

constexpr const char* kLockName = "signfw.lock";

std::string reason(int err) { return std::strerror(err); }

// Root may write where the mode bits say no, so the only sure test is to
// make a file.
bool can_write(const std::string& dir, std::string& why) {
    std::string probe = dir + "/.write-probe-XXXXXX";
    int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        why = reason(errno);
        return false;
    }
    bool ok = ::write(fd, "x", 1) == 1;
    int err = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!ok) why = reason(err);
    return ok;
}

// A file the board rewrites in place must take writes too.
bool file_writable(const std::string& path, std::string& why) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == ENOENT) return true;
    why = reason(errno);
    return false;
}

// A restart runs the program again with its descriptors: the lock taken
// before is then held by a descriptor this image does not know about.
int inherited_lock(const struct stat& lock, int own) {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    int found = -1;
    while (dirent* e = ::readdir(d)) {
        int fd = std::atoi(e->d_name);
        struct stat sb {};
        if (e->d_name[0] == '.' || fd == own || fd == ::dirfd(d) || ::fstat(fd, &sb) != 0) continue;
        if (sb.st_dev == lock.st_dev && sb.st_ino == lock.st_ino) {
            found = fd;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

DataFolderClaim::DataFolderClaim(const std::string& dir) {
    std::string why;
    if (!can_write(dir, why)) {
        error_ = "cannot write the data folder " + dir + ": " + why;
        return;
    }
    for (const char* leaf : {"tfs.img", "monitor.env", "monitor.state"}) {
        if (!file_writable(dir + "/" + leaf, why)) {
            error_ = "cannot write " + dir + "/" + leaf + ": " + why;
            return;
        }
    }
    std::string path = dir + "/" + kLockName;
    // Not closed on exec: a restart keeps the folder.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
        error_ = "cannot write " + path + ": " + reason(errno);
        return;
    }
    struct stat sb {};
    ::fstat(fd, &sb);
    if (int held = inherited_lock(sb, fd); held >= 0) {
        ::close(fd);
        fd = held;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        char pid[32] = {};
        ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
        ::close(fd);
        std::string who = n > 0 ? std::string(pid, size_t(n)) : std::string();
        while (!who.empty() && (who.back() == '\n' || who.back() == ' ')) who.pop_back();
        if (err == EWOULDBLOCK)
            error_ = "the data folder " + dir + " is in use by another signfw" +
                     (who.empty() ? "" : " (process " + who + ")");
        else
            error_ = "cannot lock " + path + ": " + reason(err);
        return;
    }
    std::string me = std::to_string(::getpid()) + "\n";
    // Only a note for the next one who finds the folder in use.
    (void)!::ftruncate(fd, 0);
    (void)!::pwrite(fd, me.data(), me.size(), 0);
    keep_across_restart(fd);
    fd_ = fd;
}

DataFolderClaim::~DataFolderClaim() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace sim
