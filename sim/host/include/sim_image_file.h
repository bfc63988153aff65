// A disk or flash image kept in a host file, read and written at byte
// offsets. The card, FAT and flash models share it so that only sim/host
// knows about host files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

class ImageFile {
public:
    ImageFile() = default;
    ~ImageFile();
    ImageFile(ImageFile&& other) noexcept;
    ImageFile& operator=(ImageFile&& other) noexcept;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Opens a file that is already there (closing any file held before).
    bool open_existing(const std::string& path, bool writable = true);
    // Creates a file of `bytes`, replacing any file at `path`. The file is
    // sparse: ranges never written read as zero and take no disk space.
    bool create(const std::string& path, uint64_t bytes);
    bool is_open() const { return fd_ >= 0; }
    void close();

    uint64_t size() const;  // 0 when closed
    // All `n` bytes or failure.
    bool read_at(uint64_t offset, void* out, size_t n) const;
    bool write_at(uint64_t offset, const void* in, size_t n);
    // Written bytes are on the disk when this returns true.
    bool sync();

private:
    int fd_ = -1;
};

// Size of the file at `path`, or nothing when there is none.
std::optional<uint64_t> image_file_size(const std::string& path);
// Whether the host lets the board write the file at `path`: its permission
// bits allow some writer (so a read-only file stays read-only when the
// simulation runs as root) and the process may open it for writing.
bool image_file_writable(const std::string& path);
// Puts `from` in the place of `to` in one step (the commit point of a journal).
bool replace_image_file(const std::string& from, const std::string& to);
void remove_image_file(const std::string& path);  // absent is fine
// Waits for an image write under way and lets no other begin: the caller
// ends the process (or runs it again) while a thread of it may still run,
// and no image may be left with a write cut in two. Never undone.
void hold_image_files();

}  // namespace sim
