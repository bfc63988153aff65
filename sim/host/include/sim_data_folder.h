// The board's claim on its data folder: the folder must take new files, and
// only one board may use it at a time (an flock on "signfw.lock" in it).
#pragma once

#include <string>

namespace sim {

class DataFolderClaim {
public:
    // Claims `dir` (created when missing). The claim is kept across a
    // restart, which runs the same program again in this process.
    explicit DataFolderClaim(const std::string& dir);
    ~DataFolderClaim();
    DataFolderClaim(const DataFolderClaim&) = delete;
    DataFolderClaim& operator=(const DataFolderClaim&) = delete;

    bool held() const { return fd_ >= 0; }
    // Why the claim failed: one line naming the folder.
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace sim
