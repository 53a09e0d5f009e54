/*
 * Gives files and folders written into a repository the permissions that core.sharedrepository
 * asks for. The order of calls matters: before_writes records the setting, the folders already
 * there and the time, and the later calls use that record to tell new entries from old ones.
 * after_writes handles the named files and the new folders above them, then goes on to the loose
 * objects. When the setting asks for nothing, shared_ is 0 and these steps do nothing.
 */
#include "git_ops/repository/shared_perms.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

#include "git_ops/repository/config_values.h"
#include "git_ops/repository/git_repo.h"

namespace lurvik {
namespace fs = std::filesystem;

namespace {

constexpr int kPermGroup = 0660;
constexpr int kPermEverybody = 0664;

bool is_dir(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An equal time counts as newer: the clock is coarse, so a file written in the same tick as the
// record carries the same time.
bool newer(const struct stat& st, const struct timespec& since) {
    return st.st_mtim.tv_sec > since.tv_sec ||
           (st.st_mtim.tv_sec == since.tv_sec && st.st_mtim.tv_nsec >= since.tv_nsec);
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return out;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') out.emplace_back(e->d_name);
    ::closedir(dir);
    return out;
}

// Matches the two-digit folders of loose objects, such as "ab", and passes over "pack" and "info".
bool is_object_folder(const std::string& name) {
    return name.size() == 2 && std::isxdigit(static_cast<unsigned char>(name[0])) != 0 &&
           std::isxdigit(static_cast<unsigned char>(name[1])) != 0;
}

}  // namespace

// The sign carries the meaning: a positive result holds bits to add to a mode, a negative one
// holds the exact bits to set, and 0 changes nothing. "group" gives 0660, while "0640" gives
// -0640.
int shared_repository_perm(git_repository* repo) {
    const auto value = repo_config_string(repo, "core.sharedrepository");
    if (!value) return 0;
    const char* v = value->c_str();
    if (::strcasecmp(v, "umask") == 0) return 0;
    if (::strcasecmp(v, "group") == 0) return kPermGroup;
    if (::strcasecmp(v, "all") == 0 || ::strcasecmp(v, "world") == 0 || ::strcasecmp(v, "everybody") == 0)
        return kPermEverybody;
    char* end = nullptr;
    const long mode = std::strtol(v, &end, 8);
    if (end != v && *end == '\0') {
        // 0, 1 and 2 are the old spellings of umask, group and everybody.
        if (mode == 0) return 0;
        if (mode == 1) return kPermGroup;
        if (mode == 2) return kPermEverybody;
        // git refuses a mode its owner cannot read and write.
        if ((mode & 0600) != 0600) return 0;
        // Execute bits are dropped here; adjust_shared_perm derives them from the read bits where
        // they belong.
        return -static_cast<int>(mode & 0666);
    }
    // A boolean: true is group, false umask.
    return config_value_bool(v).value_or(false) ? kPermGroup : 0;
}

void adjust_shared_perm(const fs::path& entry, int shared) {
    if (shared == 0) return;
    struct stat st {};
    // Links are left alone because chmod would follow them and change their target.
    if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    const int old_mode = static_cast<int>(st.st_mode);
    // With 0660, a file of 0644 becomes 0664 and a folder of 0755 becomes 2775. An entry its owner
    // cannot write gains no write bits, so a read-only object of 0444 stays as it is. With -0640,
    // a file of 0644 becomes 0640.
    int tweak = shared < 0 ? -shared : shared;
    if ((old_mode & S_IWUSR) == 0) tweak &= ~0222;
    if ((old_mode & S_IXUSR) != 0) tweak |= (tweak & 0444) >> 2;
    int mode = shared < 0 ? (old_mode & ~0777) | tweak : old_mode | tweak;
    if (S_ISDIR(old_mode)) {
        mode |= (mode & 0444) >> 2;
        // The set-group-ID bit makes new entries in the folder take the folder's group.
        mode |= S_ISGID;
    }
    if (((old_mode ^ mode) & ~S_IFMT) != 0) (void)::chmod(entry.c_str(), static_cast<mode_t>(mode & ~S_IFMT));
}

std::vector<fs::path> folders_on_the_way(const fs::path& file, const fs::path& git_dir) {
    // As libgit2 names it, the git folder ends in a slash: a folder's path never does.
    fs::path top = git_dir.lexically_normal();
    if (!top.has_filename()) top = top.parent_path();
    std::vector<fs::path> out;
    // For "/r/.git/refs/heads/x" this gives "/r/.git/refs/heads", "/r/.git/refs" and "/r/.git",
    // innermost first. The file system root is never included.
    for (fs::path p = file.parent_path(); !p.empty() && p != p.parent_path(); p = p.parent_path()) {
        out.push_back(p);
        if (p == top || p.filename() == ".git") break;
    }
    return out;
}

SharedPerms SharedPerms::before_writes(git_repository* repo, std::vector<fs::path> files) {
    SharedPerms out;
    out.shared_ = shared_repository_perm(repo);
    if (out.shared_ == 0) return out;
    out.git_dir_ = fs::path(git_repository_commondir(repo)).lexically_normal();
    out.objects_ = out.git_dir_ / "objects";
    out.files_ = std::move(files);
    for (const auto& name : names_in(out.objects_))
        if (is_object_folder(name)) out.present_.insert(out.objects_ / name);
    for (const auto& f : out.files_)
        for (const auto& p : folders_on_the_way(f, out.git_dir_))
            if (is_dir(p)) out.present_.insert(p);
    // The clock file times are taken from: one written after this is never older.
    ::clock_gettime(CLOCK_REALTIME_COARSE, &out.since_);
    return out;
}

void SharedPerms::after_writes() const {
    if (shared_ == 0) return;
    // The climb from a file ends at the first folder that was present before the writes, so older
    // folders keep their modes.
    for (const auto& f : files_) {
        std::error_code unreadable;  // left as it is, as one not there
        if (!fs::exists(fs::symlink_status(f, unreadable))) continue;
        adjust_shared_perm(f, shared_);
        for (fs::path p = f.parent_path(); !p.empty() && p != p.parent_path() && !present_.contains(p);
             p = p.parent_path())
            adjust_shared_perm(p, shared_);
    }
    after_objects_written();
}

void SharedPerms::after_objects_written() const {
    if (shared_ == 0) return;
    for (const auto& name : names_in(objects_)) {
        if (!is_object_folder(name)) continue;
        const fs::path folder = objects_ / name;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const bool made = !present_.contains(folder);
        // Adding an entry moves a folder's modification time, so an old folder with an older time
        // holds no new object and its files need no stat.
        if (!made && !newer(st, since_)) continue;
        if (made) adjust_shared_perm(folder, shared_);
        for (const auto& object : names_in(folder)) {
            const fs::path file = folder / object;
            struct stat fst {};
            if (::lstat(file.c_str(), &fst) == 0 && S_ISREG(fst.st_mode) && newer(fst, since_))
                adjust_shared_perm(file, shared_);
        }
    }
}

}  // namespace lurvik
