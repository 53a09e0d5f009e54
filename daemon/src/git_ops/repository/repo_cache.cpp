#include "git_ops/repository/repo_cache.h"
#include "git_ops/repository/filter_process_scope.h"

#include <git2/sys/repository.h>
#include <sys/stat.h>

#include <utility>

#include "base/still_wanted.h"
#include "fs_ops/confined_entry.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/index_check.h"
#include "git_ops/repository/index_lock.h"
#include "git_ops/repository/repo_settings_stamp.h"

namespace lurvik {

RepoCache::RepoCache(std::size_t capacity, std::chrono::milliseconds use_wait)
    : capacity_(capacity == 0 ? 1 : capacity), use_wait_(use_wait) {}

namespace {

// Checks the index file at `file` unless it is `sound`; names it in `sound` when it is sound.
VoidResult check_changed_index(const std::filesystem::path& file, std::optional<IndexFileIdentity>& sound) {
    auto opened = open_index_file(file);
    if (!opened || *opened < 0) {
        sound.reset();
        // Missing: an empty index; unreadable: libgit2's read says why.
        if (!opened && opened.error() == damaged_index_error()) return unexpected(std::move(opened).error());
        return Ok{};
    }
    const fs_ops::UniqueFd fd(*opened);
    const auto now = index_file_identity(fd.get());
    if (now && now == sound) return Ok{};
    sound.reset();
    if (auto checked = check_open_index_file(fd.get()); !checked) return checked;
    sound = now;
    return Ok{};
}

// libgit2's refusal of an index file: the damaged-index error when it found the file bad.
DaemonError index_read_error() {
    const git_error* last = git_error_last();
    const bool damaged = last != nullptr && last->klass == GIT_ERROR_INDEX;
    DaemonError error = damaged ? damaged_index_error() : from_git_error();
    git_error_clear();
    return error;
}

}  // namespace

VoidResult refresh_index(git_repository* repo, std::optional<IndexFileIdentity>& sound) {
    if (git_repository_is_bare(repo)) return Ok{};
    if (auto checked = check_changed_index(std::filesystem::path(git_repository_path(repo)) / "index", sound);
        !checked) {
        // Nothing of the damaged file is read, and the entries loaded before it are not used.
        git_repository_set_index(repo, nullptr);
        return checked;
    }
    git_index* index = nullptr;
    if (git_repository_index(&index, repo) != 0) {
        sound.reset();
        return unexpected(index_read_error());
    }
    GitIndex owned(index);
    if (is_private_index(repo, index)) {
        // Left by the last index write: let go of it; the first reader reads the index file.
        git_repository_set_index(repo, nullptr);
        return Ok{};
    }
    const char* file = git_index_path(index);
    struct stat st;
    // A non-forced read keeps the loaded entries when the file is missing; a forced one
    // empties the index as git sees it then.
    const bool present = file != nullptr && ::stat(file, &st) == 0;
    if (git_index_read(index, present ? 0 : 1) != 0) {
        git_repository_set_index(repo, nullptr);
        sound.reset();
        return unexpected(index_read_error());
    }
    return Ok{};
}

std::shared_ptr<RepoCache::Entry> RepoCache::checkout(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (auto it = slots_.find(key); it != slots_.end()) {
        lru_.splice(lru_.begin(), lru_, it->second.position);
        return it->second.entry;
    }
    // The least recently used entries no thread holds close. One in use (or waited for) stays
    // found, beyond the capacity if need be: another entry for its root would let a second
    // thread into a repository its user may be stuck in.
    for (auto it = lru_.end(); slots_.size() >= capacity_ && it != lru_.begin();) {
        --it;
        auto slot = slots_.find(*it);
        if (slot->second.entry.use_count() > 1) continue;
        slots_.erase(slot);
        it = lru_.erase(it);
    }
    lru_.push_front(key);
    auto entry = std::make_shared<Entry>();
    slots_.emplace(key, Slot{entry, lru_.begin()});
    return entry;
}

DaemonError repository_busy_error() { return DaemonError::conflict("the repository is busy"); }

DaemonError nobody_waits_error() {
    return DaemonError::conflict(
        "nobody waits for this request any more: it was given up while the repository was busy");
}

Result<bool> RepoCache::with_repo(const std::filesystem::path& root, const std::function<void(git_repository*)>& fn,
                                  std::optional<std::chrono::steady_clock::time_point> wait_until, IndexUse index) {
    ensure_git_initialized();
    auto entry = checkout(root.lexically_normal().string());
    {
        std::unique_lock lock(entry->mutex);
        const auto free = [&] { return !entry->in_use; };
        // Work nobody waits for any more gives up rather than run once the repository is free;
        // looked at last just before it starts, since it may have waited elsewhere first (for the
        // watcher to catch up, for another lock) and find the repository free. Work that waited
        // past its bound is answered busy and never runs later.
        switch (wait_while_wanted(lock, entry->released, free,
                                  wait_until.value_or(std::chrono::steady_clock::now() + use_wait_))) {
            case WaitEnd::Ready: break;
            case WaitEnd::Unwanted: return unexpected(nobody_waits_error());
            case WaitEnd::TimedOut: return unexpected(repository_busy_error());
        }
        entry->in_use = true;
    }
    struct Release {
        Entry& entry;
        ~Release() {
            {
                std::lock_guard lock(entry.mutex);
                entry.in_use = false;
            }
            entry.released.notify_all();
        }
    } release{*entry};
    bool forgotten = false;
    {
        std::lock_guard lock(mutex_);
        forgotten = std::exchange(entry->forgotten, false);
    }
    if (forgotten) {
        entry->repo.reset();
        entry->sound_index.reset();
        entry->opened = false;
    }
    // Taken before the repository is opened: a change meanwhile is seen at the next use.
    std::string found_at = discovery_stamp(root);
    std::error_code unreadable;  // opened again as when gone
    const bool again = entry->opened && entry->repo &&
                       (!std::filesystem::exists(git_repository_path(entry->repo->get()), unreadable) ||
                        repo_settings_stamp(entry->repo->get()) != entry->settings || found_at != entry->found_at);
    // A folder that was no repository may have become one; look again each time. One open is
    // opened again when it was removed or replaced (cloned again: its configuration file is new),
    // or its settings changed, some of which libgit2 reads only as it opens one, or git would now
    // find another repository from the root.
    if (!entry->opened || !entry->repo || again) {
        auto found = find_repo(root);
        entry->sound_index.reset();
        if (!found) {
            // One libgit2 cannot open (an extension it does not know) is looked at again next time.
            entry->repo.reset();
            entry->opened = false;
            return unexpected(std::move(found).error());
        }
        entry->repo = std::move(*found);
        entry->opened = true;
    }
    entry->found_at = std::move(found_at);
    if (!entry->repo) return false;
    entry->settings = repo_settings_stamp(entry->repo->get());
    if (index == IndexUse::Read) {
        if (auto fresh = refresh_index(entry->repo->get(), entry->sound_index); !fresh)
            return unexpected(std::move(fresh).error());
    }
    // Filter processes started for this use end with it, as git's end with its command.
    const FilterProcessScope filters;
    fn(entry->repo->get());
    return true;
}

void RepoCache::forget(const std::filesystem::path& root) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(root.lexically_normal().string());
    if (it == slots_.end()) return;
    // Another entry for the root would let a second thread into a repository its user may be
    // stuck in: one in use (or waited for) is opened again by its next user instead.
    if (it->second.entry.use_count() > 1) {
        it->second.entry->forgotten = true;
        return;
    }
    lru_.erase(it->second.position);
    slots_.erase(it);
}

std::size_t RepoCache::open_count() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

}  // namespace lurvik
