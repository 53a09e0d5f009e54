#pragma once
// Walking down a deep folder tree without holding a descriptor per level: one folder is
// open at a time, and going back up reopens the parent through ".." and checks that it is
// still the folder the walk came from. A path longer than the system's limit is opened
// one component at a time, never following a link on the way.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace lurvik {

struct FolderIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FolderIdentity&) const = default;
};

// The identity of an open folder, or nothing when it cannot be read.
bool folder_identity(int fd, FolderIdentity& out);

// Takes `child_fd` (closing it) and returns the parent folder opened through "..", or -1
// when that is not the folder `expected` names any more (moved meanwhile) or cannot be opened.
int reopen_parent(int child_fd, const FolderIdentity& expected);

// Opens `path` with `flags` (and O_CLOEXEC); a path over the system's length limit is
// opened component by component with no link followed. -1 with errno on failure.
int open_long_path(const std::string& path, int flags);

}  // namespace lurvik
