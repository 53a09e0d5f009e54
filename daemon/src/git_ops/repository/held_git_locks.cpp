/*
 * Keeps a registry of the lock files this process holds, and a small record on disk for each once
 * record_in has named a folder. hold adds a lock and forget drops it; remove_abandoned empties the
 * registry at a stop, while clear_left_by_ended_processes works from the records of earlier
 * processes alone. Before a recorded lock is removed, the file at its path is compared with the
 * identity taken when it was made. One mutex guards the registry.
 */
#include "git_ops/repository/held_git_locks.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "os/open_files.h"
#include "os/process_identity.h"

namespace lurvik::held_git_locks {

namespace fs = std::filesystem;

namespace {

// What makes a file the one we made: another file at the same path differs in one of them.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t ctime_sec = 0;
    std::int64_t ctime_nsec = 0;
    bool operator==(const Identity&) const = default;
};

// Does not follow links: a symbolic link at the path, like a missing file, gives none and so
// matches no identity.
std::optional<Identity> identity_at(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// Made in the lock's folder by whoever holds the lock (see IndexLock).
std::vector<fs::path> companions_of(const fs::path& lock) {
    const fs::path dir = lock.parent_path();
    return {dir / "index.lurvik.tmp", dir / "index.lurvik.tmp.lock"};
}

struct Held {
    fs::path lock;
    Identity identity;
    fs::path git_dir;
    fs::path common_dir;
    fs::path record;  // empty when none was written
};

// Numbers start at 1, so 0 never stands for a lock and can mean "none" to a holder.
struct Registry {
    std::mutex mutex;
    std::optional<fs::path> folder;
    std::map<std::uint64_t, Held> held;
    std::uint64_t next = 1;
};

Registry& registry() {
    static Registry r;
    return r;
}

// "<device> <inode> <ctime s> <ctime ns>\n<lock path>\n"
bool write_record(const fs::path& file, const Held& held) {
    const std::string text = fmt::format("{} {} {} {}\n{}\n", held.identity.device, held.identity.inode,
                                         held.identity.ctime_sec, held.identity.ctime_nsec, held.lock.string());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write counts as a failure, and the partial record is removed, so it cannot be read
    // at a later start.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) ::unlink(file.c_str());
    return written;
}

// Fills in only the lock path and its identity; the repository folders are not written down and
// stay empty. The path is read as a whole line, so spaces in it survive.
std::optional<Held> read_record(const fs::path& file) {
    std::ifstream in(file);
    std::string numbers;
    std::string lock;
    if (!std::getline(in, numbers) || !std::getline(in, lock) || lock.empty()) return std::nullopt;
    Held held;
    std::istringstream fields(numbers);
    if (!(fields >> held.identity.device >> held.identity.inode >> held.identity.ctime_sec >> held.identity.ctime_nsec))
        return std::nullopt;
    held.lock = lock;
    return held;
}

// The folder as the kernel names it (links resolved), without a trailing separator.
fs::path real_folder(const fs::path& dir) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(dir, ec);
    if (ec) real = dir.lexically_normal();
    // "/srv/r/.git/" has no filename, so its parent path "/srv/r/.git" is taken.
    return real.has_filename() ? real : real.parent_path();
}

bool under(const fs::path& file, const fs::path& dir) {
    // Seen from "/r/.git", "/r/.git/refs/heads/x.lock" is "refs/heads/x.lock" and lies under it,
    // while "/r/src/a.lock" is "../src/a.lock" and does not. The folder itself gives "." and does
    // not count either.
    const auto rel = file.lexically_normal().lexically_relative(dir);
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

// A file git writes in a repository and renames into place, or removes when it gives up.
bool is_git_work_file(const fs::path& file) {
    const std::string name = file.filename().string();
    return name.ends_with(".lock") || name.starts_with("tmp_object_git2_") || name.starts_with("index.lurvik.tmp");
}

}  // namespace

// A folder that cannot be made is not reported: writing the records then fails, and locks are held
// without one.
void record_in(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.folder = folder;
}

std::uint64_t hold(const fs::path& lock, int fd, const fs::path& git_dir, const fs::path& common_dir) {
    struct stat st {};
    Held held{lock, {}, real_folder(git_dir), real_folder(common_dir), {}};
    // Read from the open descriptor, not the path, so it describes the file that was made even if
    // another has taken its place. The change time is that of this moment: writing to the lock
    // afterwards can make it no longer match.
    if (::fstat(fd, &st) == 0) held.identity = {st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    auto& r = registry();
    std::lock_guard guard(r.mutex);
    const std::uint64_t id = r.next++;
    // A path with a line break cannot be written down: such a lock is cleared by a stop only.
    if (r.folder && lock.string().find('\n') == std::string::npos) {
        // The name carries the process identity, by which a later start tells whether the maker
        // has ended, and the number, which keeps this process's records apart.
        const fs::path record = *r.folder / process_record_name(this_process_identity(), id);
        if (write_record(record, held)) held.record = record;
    }
    r.held.emplace(id, std::move(held));
    return id;
}

void forget(std::uint64_t id) {
    auto& r = registry();
    std::lock_guard guard(r.mutex);
    auto it = r.held.find(id);
    // An unknown number is ignored, as when remove_abandoned has already emptied the registry.
    if (it == r.held.end()) return;
    if (!it->second.record.empty()) ::unlink(it->second.record.c_str());
    r.held.erase(it);
}

std::vector<fs::path> remove_abandoned() {
    auto& r = registry();
    std::lock_guard guard(r.mutex);
    std::vector<fs::path> removed;
    const auto remove = [&](const fs::path& file) {
        if (::unlink(file.c_str()) == 0) removed.push_back(file);
    };
    // Points into the map, which stays unchanged until it is cleared at the end.
    std::vector<const Held*> ours;
    for (const auto& [id, held] : r.held) {
        // The lock is gone or another file has its path: nothing beside it is touched, and its
        // repository does not count in the search of open files below.
        if (identity_at(held.lock) != held.identity) continue;
        ours.push_back(&held);
        // Removed before the lock: nobody else makes them while it stands.
        for (const auto& companion : companions_of(held.lock)) remove(companion);
        remove(held.lock);
    }
    // What the stuck work made in those repositories and still holds open.
    for (const auto& open : regular_files_open_in_this_process()) {
        if (!is_git_work_file(open.path)) continue;
        bool in_repository = false;
        for (const Held* held : ours)
            in_repository = in_repository || under(open.path, held->git_dir) || under(open.path, held->common_dir);
        if (!in_repository) continue;
        struct stat st {};
        // The path may by now name another file than the one held open, so it is removed only when
        // device and inode still agree.
        if (::lstat(open.path.c_str(), &st) == 0 && st.st_dev == open.device && st.st_ino == open.inode)
            remove(open.path);
    }
    // Every record goes, also those of locks that were passed over above.
    for (const auto& [id, held] : r.held)
        if (!held.record.empty()) ::unlink(held.record.c_str());
    r.held.clear();
    return removed;
}

Cleared clear_left_by_ended_processes(const fs::path& folder) {
    Cleared out;
    std::error_code ec;
    // A folder that is missing or cannot be read sets `ec`, and the result is empty.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        // Leaves the records of running processes alone, as their locks may still be in use.
        if (!made_by_ended_process(name)) continue;
        // A record that cannot be parsed proves nothing about a lock, so only the record itself is
        // removed.
        if (auto held = read_record(entry.path())) {
            const auto now = identity_at(held->lock);
            // A lock that no longer exists gives none here, which equals no identity, and it
            // appears in neither list.
            if (now == held->identity) {
                for (const auto& companion : companions_of(held->lock))
                    if (::unlink(companion.c_str()) == 0) out.removed.push_back(companion);
                if (::unlink(held->lock.c_str()) == 0) out.removed.push_back(held->lock);
            } else if (now) {
                out.kept.push_back(held->lock);
            }
        }
        ::unlink(entry.path().c_str());
    }
    return out;
}

}  // namespace lurvik::held_git_locks
