/*
 * Moves through folders by descriptor, up to a parent whose device and inode are checked, or down
 * a path too long for one system call.
 */
#include "os/folder_descent.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lurvik {

bool folder_identity(int fd, FolderIdentity& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    out = {st.st_dev, st.st_ino};
    return true;
}

// Takes over child_fd and closes it whatever the outcome. If the child was moved meanwhile, ".."
// leads to another folder, and the mismatch is reported as ESTALE.
int reopen_parent(int child_fd, const FolderIdentity& expected) {
    const int parent = ::openat(child_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(child_fd);
    if (parent < 0) return -1;
    FolderIdentity found;
    if (!folder_identity(parent, found) || !(found == expected)) {
        ::close(parent);
        errno = ESTALE;
        return -1;
    }
    return parent;
}

int open_long_path(const std::string& path, int flags) {
    // PATH_MAX includes the terminator, hence the strict comparison.
    if (path.size() < PATH_MAX) return ::open(path.c_str(), flags | O_CLOEXEC);
    int dir = ::open(path.front() == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    std::string_view rest(path);
    for (;;) {
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        const auto slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        const bool last = slash == std::string_view::npos;
        // For a/b/c, a and b are opened as folders without following links, and c with the
        // caller's flags.
        const int next =
            ::openat(dir, name.c_str(), last ? flags | O_CLOEXEC : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved because close may overwrite the errno the caller needs.
        const int err = errno;
        ::close(dir);
        if (next < 0 || last) {
            errno = err;
            return next;
        }
        dir = next;
        rest.remove_prefix(slash + 1);
    }
}

}  // namespace lurvik
