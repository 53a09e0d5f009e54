/*
 * Moves a file, link or folder into a Trash folder by rename, or deletes it for good. A move picks
 * the Trash on the entry's own file system, because rename cannot cross volumes, then reserves a
 * free name by creating the info file, and last renames the entry; a failure after that
 * reservation removes the info file again. Permanent deletion by path uses std::filesystem, while
 * deletion from an open folder walks the tree by descriptors. Nothing is kept in memory between
 * calls: the names already taken are found on disk each time.
 */
#include "os/trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "os/folder_descent.h"

namespace lurvik {
namespace fs = std::filesystem;

namespace {

DaemonError trash_failure(std::string_view what) {
    return DaemonError::internal(fmt::format("failed moving to Trash: {}", what));
}

DaemonError trash_errno(std::string_view what, const fs::path& p, int err) {
    return trash_failure(fmt::format("{} {}: {}", what, p.string(), std::strerror(err)));
}

// Percent-encodes everything but unreserved characters and "/", as trash info files want.
std::string escape_path(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : s) {
        // Plain char may be signed: without the cast, bytes from 0x80 up would be negative and u
        // >> 4 would index outside hex.
        const auto u = static_cast<unsigned char>(c);
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                          std::strchr("-_.!~*'()/", c) != nullptr;
        // strchr also finds the string's closing zero, so a zero byte would count as kept without
        // the second test. A space (0x20) becomes %20 and the two bytes of é become %C3%A9.
        if (keep && u != 0) {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0x0F];
        }
    }
    return out;
}

std::string local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

// Device of the path or of its nearest existing ancestor.
std::optional<dev_t> device_of_nearest(fs::path p) {
    // The home trash may not exist before its first use, so its future device is read from the
    // folder it would be created under. Each failed stat drops one component; at the root, or once
    // a relative path is used up, there is no answer.
    for (;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) return st.st_dev;
        if (!p.has_relative_path()) return std::nullopt;
        p = p.parent_path();
    }
}

// The top folder of the file system holding `p` (its mount point).
fs::path mount_top(const fs::path& p, dev_t dev) {
    // Climbs while the parent is still on dev. For /dev/shm/w/f with /dev/shm mounted: starts at
    // /dev/shm/w, moves to /dev/shm, then stops because /dev is another device.
    fs::path top = p.parent_path();
    while (top.has_relative_path()) {
        struct stat st {};
        if (::stat(top.parent_path().c_str(), &st) != 0 || st.st_dev != dev) break;
        top = top.parent_path();
    }
    return top;
}

// Creates a folder for the Trash (owner only) unless it is there; refuses links.
VoidResult ensure_private_dir(const fs::path& dir) {
    // Mode 0700 applies to a new folder only; one already there keeps its mode.
    if (::mkdir(dir.c_str(), 0700) == 0) return Ok{};
    if (errno != EEXIST) return unexpected(trash_errno("cannot create", dir, errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return unexpected(trash_errno("cannot examine", dir, errno));
    if (!S_ISDIR(st.st_mode)) return unexpected(trash_failure(fmt::format("{} is not a folder", dir.string())));
    return Ok{};
}

VoidResult ensure_trash_layout(const fs::path& trash) {
    // mkdir makes one level, so the trash folder must come before the two inside it.
    for (const fs::path& d : {trash, trash / "files", trash / "info"})
        if (auto r = ensure_private_dir(d); !r) return r;
    return Ok{};
}

VoidResult ensure_home_trash(const fs::path& trash) {
    std::error_code ec;
    fs::create_directories(trash.parent_path(), ec);
    if (ec)
        return unexpected(
            trash_failure(fmt::format("cannot create {}: {}", trash.parent_path().string(), ec.message())));
    return ensure_trash_layout(trash);
}

// The per-volume trash of `top` for `uid`: $top/.Trash/$uid when the administrator made
// $top/.Trash (a real folder with the sticky bit), otherwise $top/.Trash-$uid.
Result<fs::path> volume_trash(const fs::path& top, uid_t uid) {
    const fs::path shared = top / ".Trash";
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const fs::path mine = shared / std::to_string(uid);
        // A failure here is not reported: the user's own folder below is tried instead.
        if (ensure_trash_layout(mine)) return mine;
    }
    const fs::path own = top / fmt::format(".Trash-{}", uid);
    if (auto r = ensure_trash_layout(own); !r) return unexpected(r.error());
    // The folder may have been there already, made by someone else at the top of a shared volume,
    // so its owner is checked.
    if (::lstat(own.c_str(), &st) != 0 || st.st_uid != uid)
        return unexpected(trash_failure(fmt::format("{} does not belong to this user", own.string())));
    return own;
}

// The info file's name adds ".trashinfo" to the entry's, and both must fit the longest file name.
constexpr std::size_t kLongestCandidate = 255 - std::string_view(".trashinfo").size();

// Builds the n-th name to try: notes.txt, then notes.2.txt, then notes.3.txt. With 245 bytes to
// fill, a stem of 246 plus .txt is cut to 241 for n = 1 and to 239 for n = 2, where .2 takes two
// more.
std::string candidate_name(const fs::path& name, int n) {
    std::string stem = name.stem().string();
    std::string ext = name.extension().string();
    // A name like ".env" has no extension worth keeping apart.
    if (stem.empty() || ext.empty() || ext.size() > kLongestCandidate / 2) {
        stem = name.string();
        ext.clear();
    }
    const std::string number = n == 1 ? std::string() : fmt::format(".{}", n);
    // A long name is cut in its stem, at a character's start, keeping its number and extension.
    std::size_t room = kLongestCandidate - number.size() - ext.size();
    // stem[room] is the first byte cut off. If it is a UTF-8 continuation byte (10xxxxxx), the cut
    // would split a character, so room steps back to that character's first byte and the whole
    // character goes.
    if (stem.size() > room) {
        while (room > 0 && (static_cast<unsigned char>(stem[room]) & 0xC0) == 0x80) --room;
        stem.resize(room);
    }
    return stem + number + ext;
}

}  // namespace

FreedesktopTrash::FreedesktopTrash(fs::path home_trash, uid_t uid) : home_trash_(std::move(home_trash)), uid_(uid) {}

Result<fs::path> FreedesktopTrash::move_to_trash(const fs::path& path) {
    std::error_code ec;
    const fs::path source = fs::absolute(path, ec).lexically_normal();
    if (ec) return unexpected(DaemonError::from_error_code(ec));
    if (!source.has_relative_path()) return unexpected(trash_failure("cannot trash the root folder"));
    const int folder = ::open(source.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return unexpected(trash_errno("cannot examine", source, errno));
    auto moved = move_to_trash_at(folder, source.filename().string(), source);
    ::close(folder);
    return moved;
}

Result<fs::path> FreedesktopTrash::move_to_trash_at(int folder, const std::string& name, const fs::path& path) {
    std::error_code ec;
    const fs::path source = fs::absolute(path, ec).lexically_normal();
    if (ec) return unexpected(DaemonError::from_error_code(ec));
    struct stat st {};
    // The link itself is examined, since its own device decides which Trash a rename can reach.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return unexpected(trash_errno("cannot examine", source, errno));
    if (!source.has_relative_path() || name == "." || name == "..")
        return unexpected(trash_failure("cannot trash the root folder"));

    fs::path trash;
    std::string recorded;  // the Path= value
    const auto home_dev = device_of_nearest(home_trash_);
    if (home_dev && *home_dev == st.st_dev) {
        if (auto r = ensure_home_trash(home_trash_); !r) return unexpected(r.error());
        trash = home_trash_;
        recorded = source.string();
    } else {
        const fs::path top = mount_top(source, st.st_dev);
        auto t = volume_trash(top, uid_);
        if (!t) return unexpected(t.error());
        trash = *t;
        // With top /dev/shm, /dev/shm/w/f is recorded as w/f, which stays right when the volume is
        // mounted elsewhere.
        recorded = source.lexically_relative(top).string();
    }
    // The added slash keeps a neighbour such as Trash-old from matching the prefix Trash.
    if (source == trash || source.string().starts_with(trash.string() + "/"))
        return unexpected(trash_failure(fmt::format("{} lies inside the Trash", source.string())));

    const std::string info_text =
        fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", escape_path(recorded), local_time_now());
    const fs::path base = source.filename();
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = candidate_name(base, n);
        const fs::path info = trash / "info" / (candidate + ".trashinfo");
        const fs::path dest = trash / "files" / candidate;
        // The info file is created exclusively first: it reserves the name.
        const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return unexpected(trash_errno("cannot create", info, errno));
        }
        struct stat existing {};
        // renameat would silently replace a file lying here, so an occupied name is given up along
        // with its reservation.
        if (::lstat(dest.c_str(), &existing) == 0) {  // a file left without its info file
            ::close(fd);
            ::unlink(info.c_str());
            continue;
        }
        // A short write counts as failure, and errno is saved before close can change it.
        const bool written = ::write(fd, info_text.data(), info_text.size()) == static_cast<ssize_t>(info_text.size());
        const int write_err = errno;
        ::close(fd);
        if (!written) {
            ::unlink(info.c_str());
            return unexpected(trash_errno("cannot write", info, write_err));
        }
        // The source comes from the open folder, the target by path. Until this succeeds the entry
        // is untouched; on failure the info file goes, or the Trash would list something it does
        // not hold.
        if (::renameat(folder, name.c_str(), AT_FDCWD, dest.c_str()) != 0) {
            const int err = errno;
            ::unlink(info.c_str());
            return unexpected(trash_errno("cannot move", source, err));
        }
        return dest;
    }
    return unexpected(trash_failure(fmt::format("no free name for {} in {}", base.string(), trash.string())));
}

fs::path home_trash_from_environment(const Environment& environment) {
    // An empty value counts as unset, here and for HOME.
    if (auto x = environment.get("XDG_DATA_HOME"); x && !x->empty() && fs::path(*x).is_absolute())
        return fs::path(*x) / "Trash";
    std::string home;
    if (auto h = environment.get("HOME"); h && !h->empty()) {
        home = *h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return fs::path(home) / ".local" / "share" / "Trash";
}

Result<fs::path> UserTrash::move_to_trash(const fs::path& path) {
    FreedesktopTrash trash(home_trash_from_environment(*environment_), ::getuid());
    return trash.move_to_trash(path);
}

Result<fs::path> UserTrash::move_to_trash_at(int folder, const std::string& name, const fs::path& path) {
    FreedesktopTrash trash(home_trash_from_environment(*environment_), ::getuid());
    return trash.move_to_trash_at(folder, name, path);
}

VoidResult delete_path_with_trash(const fs::path& path, bool use_trash, Trash& trash) {
    if (use_trash) {
        auto moved = trash.move_to_trash(path);
        if (!moved) return unexpected(std::move(moved).error());
        return Ok{};
    }
    std::error_code ec;
    // symlink_status looks at a link itself, so a link to a folder goes to remove, not remove_all.
    // It also reports a missing path as an error, where remove alone would answer false without
    // one.
    const auto st = fs::symlink_status(path, ec);
    if (ec) return unexpected(DaemonError::from_error_code(ec));
    if (fs::is_directory(st)) fs::remove_all(path, ec);
    else fs::remove(path, ec);
    if (ec) return unexpected(DaemonError::from_error_code(ec));
    return Ok{};
}

namespace {

// Folders this near the one removed keep their descriptor while the removal is below them; a
// deeper one lets it go and is reopened through ".." on the way back, so a tree nested without
// end costs no descriptor per level.
constexpr std::size_t kHeldFolders = 16;

// Removes everything the open folder `dir` holds, through descriptors only: a folder below that is
// swapped for a link is never followed. `depth`: folders above it in this removal. `dir` is given
// back open, or -1 once it was let go and could not be got back. 0 or an errno.
int empty_folder(int& dir, std::size_t depth) {
    // All names are read before the first removal, because changing a folder while listing it can
    // make entries be skipped. getdents64 fills the buffer with records of varying length, hence
    // the steps of d_reclen.
    std::vector<std::string> children;
    std::vector<char> listing(16 * 1024);
    for (;;) {
        const ssize_t got = ::getdents64(dir, listing.data(), listing.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* d = reinterpret_cast<const dirent64*>(listing.data() + at);
            at += d->d_reclen;
            if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) children.emplace_back(d->d_name);
        }
    }
    // Depths 0 to 15 stay open; from 16 down a folder is closed while its child is emptied.
    const bool held = depth < kHeldFolders;
    for (const auto& child : children) {
        // Unlinking first needs no look at the type: files and links go at once, and Linux answers
        // EISDIR for a folder. An entry already gone is no error.
        if (::unlinkat(dir, child.c_str(), 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR) return errno;
        // O_NOFOLLOW makes the open fail if a link has taken the folder's place since the unlink.
        int sub = ::openat(dir, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            if (errno == ENOENT) continue;
            return errno;
        }
        FolderIdentity here;
        if (!held) {
            if (!folder_identity(dir, here)) {
                const int err = errno;
                ::close(sub);
                return err;
            }
            ::close(dir);
            // Marks the descriptor as closed, so no caller closes a number that may since belong
            // to something else.
            dir = -1;
        }
        const int err = empty_folder(sub, depth + 1);
        if (held) {
            if (sub >= 0) ::close(sub);
        } else {
            dir = sub >= 0 ? reopen_parent(sub, here) : -1;
            // An error from below outranks the lost way back; without one, ESTALE stands for a
            // folder that could not be reopened.
            if (dir < 0) return err != 0 ? err : ESTALE;
        }
        // ENOENT from below is let pass: removing the folder itself then shows whether anything is
        // left.
        if (err != 0 && err != ENOENT) return err;
        if (::unlinkat(dir, child.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
    }
    return 0;
}

// Removes the entry `name` of `folder` and, for a folder, everything below it.
int remove_tree_at(int folder, const std::string& name) {
    // Unlike a child met in empty_folder, a missing entry is an error here: ENOENT is returned.
    if (::unlinkat(folder, name.c_str(), 0) == 0) return 0;
    if (errno != EISDIR) return errno;
    int dir = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return errno;
    const int err = empty_folder(dir, 0);
    if (dir >= 0) ::close(dir);
    if (err != 0) return err;
    return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

VoidResult delete_entry_at_with_trash(int folder, const std::string& name, const fs::path& path, bool use_trash,
                                      Trash& trash) {
    if (use_trash) {
        auto moved = trash.move_to_trash_at(folder, name, path);
        if (!moved) return unexpected(std::move(moved).error());
        return Ok{};
    }
    if (const int err = remove_tree_at(folder, name); err != 0) return unexpected(DaemonError::from_errno(err));
    return Ok{};
}

}  // namespace lurvik
