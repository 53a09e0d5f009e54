#pragma once
// The regular files this process has open, each by the path the kernel keeps for it and the
// identity of the file itself: what names a file this process made and still holds.

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace lurvik {

struct OpenFile {
    std::filesystem::path path;  // where it was opened (or moved to since); "... (deleted)" once unlinked
    dev_t device = 0;
    ino_t inode = 0;
};

std::vector<OpenFile> regular_files_open_in_this_process();

}  // namespace lurvik
