#pragma once
// A workspace entry held through the descriptor of its folder. The folder is opened beneath
// the workspace root with no link followed on the way, so every later step taken relative to it
// (open, create, rename, remove) stays inside the workspace, whatever is renamed or swapped for
// a link meanwhile. Which entry a path names is decided as resolve_safe_path decides it
// (links inside the workspace are followed, links out of it refused).

#include <fcntl.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace lurvik::fs_ops {

// A descriptor closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// How the last component of a path is taken.
enum class EntryUse {
    Existing,  // must exist; a link inside the workspace is followed to its target
    Target,    // may be created (with missing folders); a link inside is followed
    Itself,    // must exist; a link is the link, wherever it leads
};

// A folder made for an entry: its name in the folder it was made in.
struct MadeFolder {
    UniqueFd parent;
    std::string name;
};

struct ConfinedEntry {
    // The deepest existing folder on the way to the entry (an O_PATH descriptor).
    UniqueFd folder;
    // Folders still to create below `folder` before the entry (Target only).
    std::vector<std::string> missing_folders;
    // The entry's name in its folder; "." for the workspace root itself.
    std::string name;
    // Where the entry lay when it was confined: for messages, locks and records only, never
    // opened.
    std::filesystem::path path;
    // The folders create_missing_folders made, outermost first.
    std::vector<MadeFolder> made_folders;
    // The path ended with "/": only a folder may be there, or be made there.
    bool folder_only = false;
};

// Confines `path_text` (relative to `root`, "/"-separated). Errors are those of
// resolve_safe_path (and resolve_safe_entry_path for Itself); a path ending with "/" where an
// entry other than a folder is is BadRequest "not a folder: {path}". An entry never lies in a
// git folder, ".git" or one of another name (fs_ops/git_folders.h), also when a link leads there
// (Forbidden): such files are the repository's, neither read nor changed as workspace files.
Result<ConfinedEntry> confine_entry(const std::filesystem::path& root, std::string_view path_text, EntryUse use);

// Creates the entry's missing folders, so that `folder` becomes the entry's own folder. Where
// it fails part way, the folders it made are removed again.
VoidResult create_missing_folders(ConfinedEntry& entry);

// Removes the folders create_missing_folders made, deepest first, each only while it is empty:
// what a failed write made for its file goes with it.
void remove_made_folders(ConfinedEntry& entry);

// Opens the existing file `path_text` names with `flags` (never following a last link that
// appeared since it was confined). NotFound "path not found: {path}" when it vanished. Only a
// regular file or a folder is opened: for anything else (a FIFO, a socket, a device) it
// answers BadRequest "not a file: {path}" without opening it.
Result<UniqueFd> open_confined_file(const std::filesystem::path& root, std::string_view path_text, int flags);

// Opens `relative` below the folder `dir_fd`, refusing any link on the way and at its end, also
// when the path is longer than the system's limit. -1 with errno on failure.
int open_below_without_links(int dir_fd, std::string_view relative, int flags);

// Keeps open the folder of the last path asked for below `top` (no link on the way), for the
// paths that follow in the same folder: files listed in path order are read or looked at by name
// within their folder, each folder opened once.
class KeptFolder {
public:
    explicit KeptFolder(int top) : top_(top) {}
    // The descriptor of `path`'s folder (`top` for a name at the top), owned by this; -1 when it
    // cannot be opened without a link on the way.
    int folder_of(std::string_view path) {
        const auto slash = path.rfind('/');
        if (slash == std::string_view::npos) return top_;
        const std::string_view folder = path.substr(0, slash);
        if (!opened_ || folder != folder_) {
            opened_ = true;
            folder_.assign(folder);
            fd_ = UniqueFd(open_below_without_links(top_, folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        return fd_.get();
    }

private:
    int top_;
    bool opened_ = false;
    std::string folder_;
    UniqueFd fd_;
};

// Opens the regular file `relative` below `dir_fd` for reading, as open_below_without_links
// does, and nothing else: its kind is looked at before the open (a FIFO, a socket or a device
// is never opened), the open does not block, and the open file is checked again. -1 with errno
// on failure (EINVAL for an entry of another kind).
int open_regular_file_below(int dir_fd, std::string_view relative);

}  // namespace lurvik::fs_ops
