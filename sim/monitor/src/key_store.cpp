/*
 * Fills a caller's buffer with random bytes from the kernel, or with a device secret kept in the
 * data folder. Both services return 0 on success and -1 on failure. The helpers under them loop
 * until the full length is moved, because one system call may move less or be interrupted. The
 * secret is read from its file; only when that does not exist is one made and the file opened
 * again.
 */
#include "key_store.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "hw/monitor.h"
#include "sim_host.h"

namespace sim::monitor {

namespace {

constexpr const char* kSecretFile = "device-secret.bin";

bool fill_random(unsigned char* buffer, int length) {
    int done = 0;
    while (done < length) {
        ssize_t n = getrandom(buffer + done, size_t(length - done), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += int(n);
    }
    return true;
}

bool read_exact(int fd, unsigned char* buffer, int length) {
    int done = 0;
    while (done < length) {
        ssize_t n = read(fd, buffer + done, size_t(length - done));
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 is the end of the file, so a secret file that is too short fails here,
        // though the buffer may be partly filled by then.
        if (n <= 0) return false;
        done += int(n);
    }
    return true;
}

bool write_exact(int fd, const unsigned char* buffer, int length) {
    int done = 0;
    while (done < length) {
        ssize_t n = write(fd, buffer + done, size_t(length - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += int(n);
    }
    return true;
}

// Made on first use, readable by the owner only; a half-written file is
// never taken for the secret, since it is written aside and renamed.
bool make_secret(const std::string& path) {
    unsigned char secret[mon::kDeviceSecretBytes];
    if (!fill_random(secret, sizeof secret)) return false;
    std::string tmp = path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write_exact(fd, secret, sizeof secret) && fsync(fd) == 0;
    // close() stands first so that it runs even when the write failed; the other way round, &&
    // would skip it and leak the descriptor.
    ok = close(fd) == 0 && ok;
    // link() fails when another process made the secret first: theirs counts.
    ok = ok && (link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST);
    unlink(tmp.c_str());
    volatile unsigned char* p = secret;
    for (unsigned i = 0; i < sizeof secret; i++) p[i] = 0;
    return ok;
}

}  // namespace

int s_getrandom(unsigned char* buffer, int length) {
    if (!buffer || length < 0) return -1;
    return fill_random(buffer, length) ? 0 : -1;
}

int s_devicesecret(unsigned char* buffer, int length) {
    if (!buffer || length != mon::kDeviceSecretBytes) return -1;
    std::string path = sim::data_dir() + "/" + kSecretFile;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (!make_secret(path)) return -1;
        // The secret is read back from the file, since another process may have been first to link
        // its own.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return -1;
    bool ok = read_exact(fd, buffer, length);
    close(fd);
    return ok ? 0 : -1;
}

}  // namespace sim::monitor
