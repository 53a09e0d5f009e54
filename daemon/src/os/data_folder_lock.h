#pragma once
// Who owns a data folder: the one serving daemon, by an exclusive lock on a file in it, held for
// the life of the process. Only its owner finishes a crash's write records, opens the review
// store, writes daemon.json or cleans anything up there; a second daemon on the same folder
// learns at once that it is taken, before it changed anything. The lock goes with the process,
// however it ends; programs it starts do not inherit it.

#include <filesystem>
#include <string_view>

#include "error/error.h"

namespace lurvik {

// The lock file; it holds the owner's process id, for the message of one that finds it taken.
inline constexpr std::string_view kDataFolderLockFile = "daemon.lock";

class DataFolderLock {
public:
    // Takes the lock on the existing folder `data_dir` without waiting. Conflict, naming the
    // folder (and the owner's process id when known), when another process holds it.
    static Result<DataFolderLock> take(const std::filesystem::path& data_dir);

    DataFolderLock(DataFolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DataFolderLock& operator=(DataFolderLock&&) = delete;
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;
    ~DataFolderLock();

private:
    explicit DataFolderLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace lurvik
