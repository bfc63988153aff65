/*
 * Wraps an image file's descriptor for reads and writes at given offsets, and provides operations
 * on image files by path. Creating, writing, replacing and removing take one process-wide mutex,
 * so these changes run one at a time across the files; reads do not take it. hold_image_files()
 * takes the same mutex and keeps it, which stops further changes.
 */
#include "sim_image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

namespace sim {

namespace {
// Every change of an image file's content or name holds it (hold_image_files).
std::mutex& image_writes() {
    static auto* m = new std::mutex;  // never destroyed: exit may run beside a writer
    return *m;
}
}  // namespace

ImageFile::~ImageFile() { close(); }

// The source is left with -1, so a descriptor has one owner and is closed once.
ImageFile::ImageFile(ImageFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Gives up the file held before, even when the new one cannot be opened; the object is then
// closed.
bool ImageFile::open_existing(const std::string& path, bool writable) {
    close();
    fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    return fd_ >= 0;
}

// Empties a file already at this path. If the length cannot be set the object ends up closed, but
// the file stays on disk.
bool ImageFile::create(const std::string& path, uint64_t bytes) {
    close();
    std::lock_guard<std::mutex> g(image_writes());
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    // Setting the length allocates nothing: the host file stays sparse.
    if (bytes != 0 && ::ftruncate(fd_, off_t(bytes)) != 0) {
        close();
        return false;
    }
    return true;
}

void ImageFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Gives 0 for a closed object or a failed query as well as for an empty file.
uint64_t ImageFile::size() const {
    struct stat sb {};
    if (fd_ < 0 || ::fstat(fd_, &sb) != 0) return 0;
    return uint64_t(sb.st_size);
}

// Succeeds only when all n bytes were read; after false, out may be partly filled. pread leaves
// the file position alone, so readers do not disturb each other.
bool ImageFile::read_at(uint64_t offset, void* out, size_t n) const {
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        ssize_t got = ::pread(fd_, p, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // error, or the end of the file
        // If 4096 bytes are asked for and 1000 arrive, the next pass asks for 3096 at offset +
        // 1000.
        p += got;
        n -= size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

bool ImageFile::write_at(uint64_t offset, const void* in, size_t n) {
    // Held over the whole loop, so a write done in several pieces is not interleaved with another
    // change. After a false return some pieces may already be in the file.
    std::lock_guard<std::mutex> g(image_writes());
    auto* p = static_cast<const uint8_t*>(in);
    while (n > 0) {
        ssize_t put = ::pwrite(fd_, p, n, off_t(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= size_t(put);
        offset += uint64_t(put);
    }
    return true;
}

bool ImageFile::sync() { return fd_ >= 0 && ::fsync(fd_) == 0; }

bool image_file_writable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // Root passes access() even on a file without write bits; testing the bits as well makes a
    // read-only mode count for root too.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
}

// No value means the file could not be queried, which keeps a missing file apart from an empty
// one.
std::optional<uint64_t> image_file_size(const std::string& path) {
    struct stat sb {};
    if (::stat(path.c_str(), &sb) != 0) return std::nullopt;
    return uint64_t(sb.st_size);
}

// A descriptor already open on the old target goes on seeing the old content, so it must be
// reopened to see the new.
bool replace_image_file(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> g(image_writes());
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void remove_image_file(const std::string& path) {
    std::lock_guard<std::mutex> g(image_writes());
    ::unlink(path.c_str());
}

// Waits for a change in progress, then returns with the mutex locked. Nothing here unlocks it:
// later changes block, and the calling thread must not attempt one itself.
void hold_image_files() { image_writes().lock(); }

}  // namespace sim
