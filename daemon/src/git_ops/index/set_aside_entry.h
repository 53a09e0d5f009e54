#pragma once
// A working-tree entry kept aside, under a temporary name in its own folder, while git writes
// its replacement. Git writes a file where it is (truncated, then written), so a write cut short
// (a full disk) would leave neither the old content nor the new; with the entry kept aside, a
// failed write puts it back as it was.

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>

#include "error/error.h"
#include "fs_ops/write_temps.h"

namespace lurvik {

class SetAsideEntry {
public:
    // Renames the entry (anything but a folder) aside: nothing is copied, and git writes a new
    // entry in its place. Nothing is kept when there is no such entry.
    static Result<SetAsideEntry> move(const std::filesystem::path& entry);
    // Copies a regular file aside, with its mode, for git calls that read the file before
    // writing over it. Nothing is kept for an entry of another kind.
    static Result<SetAsideEntry> copy(const std::filesystem::path& entry);

    // Puts the kept entry back over whatever now stands in its place; a copy only when the file
    // was written since (so a file never touched keeps its inode).
    VoidResult put_back();
    // The write succeeded: the kept entry goes.
    void drop();

    SetAsideEntry(SetAsideEntry&& other) noexcept;
    SetAsideEntry& operator=(SetAsideEntry&&) = delete;
    SetAsideEntry(const SetAsideEntry&) = delete;
    SetAsideEntry& operator=(const SetAsideEntry&) = delete;
    // Puts the entry back when neither was called.
    ~SetAsideEntry();

private:
    SetAsideEntry() = default;

    // What the copied file was: any write to it moves its change time.
    struct Stamp {
        dev_t device;
        ino_t inode;
        time_t change_sec;
        long change_nsec;
        bool operator==(const Stamp&) const = default;
    };

    std::filesystem::path entry_;
    std::optional<std::filesystem::path> kept_;
    std::optional<Stamp> copied_from_;
    fs_ops::WriteTemp recorded_;  // the kept entry written down as the daemon's
};

}  // namespace lurvik
