/*
 * Wraps directory reading and stat calls for callers that need only names and yes-or-no answers.
 * The unique_ptr closes the directory on every way out, even when the visitor throws.
 */
#include "os/dir_listing.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace lurvik {

int for_each_dir_entry(const std::filesystem::path& dir, const std::function<bool(const std::string&)>& visit) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return errno;
    while (true) {
        errno = 0;
        dirent* e = ::readdir(d.get());
        if (!e) break;  // end, or an unreadable entry: what was read stays read
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // Stopping early is no error: the result is 0, as at the end of the folder.
        if (!visit(e->d_name)) break;
    }
    return 0;
}

bool is_folder(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_following_links(const std::filesystem::path& p) {
    struct stat st {};
    // A link whose target is gone makes stat fail, so it counts as not existing.
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace lurvik
