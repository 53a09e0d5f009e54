#include "git_ops/repository/index_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/still_wanted.h"
#include "fs_ops/confined_entry.h"
#include "git_ops/repository/config_values.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/repository/held_git_locks.h"
#include "git_ops/repository/index_check.h"
#include "git_ops/repository/index_file_sync.h"
#include "git_ops/repository/repo_cache.h"

namespace lurvik {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrivateName = "index.lurvik.tmp";

std::mutex outside_wait_hook_mutex;
IndexLock::OutsideWaitHook outside_wait_hook;

void report_outside_wait(const fs::path& lock_file) {
    IndexLock::OutsideWaitHook hook;
    {
        std::lock_guard lock(outside_wait_hook_mutex);
        hook = outside_wait_hook;
    }
    if (hook) hook(lock_file);
}

// core.filemode or core.symlinks, true when unset (as git takes them on a file system that keeps
// modes and links).
bool trusted_unless_set_false(git_repository* repo, const char* key) {
    return repo_config_bool(repo, key).value_or(true);
}

}  // namespace

void IndexLock::set_outside_wait_hook(OutsideWaitHook hook) {
    std::lock_guard lock(outside_wait_hook_mutex);
    outside_wait_hook = std::move(hook);
}

// A repository's turn, and the private index its last holder left loaded.
struct IndexLock::Turn {
    std::string folder;   // its key among the turns
    bool in_use = false;  // under the turns' mutex
    // Touched by the turn's user alone, or under the turns' mutex while it has none.
    GitIndex index;  // empty when it must be read from the file again
    // The repository the index was last set in. Another repository object gets an index of its
    // own: libgit2 ties an index to one repository at a time.
    git_repository* holder = nullptr;
    // The index file whose entries `index` holds; none when it holds no file's.
    std::optional<IndexFileIdentity> holds;
};

namespace {

// One turn per repository (by its git folder) while it is taken or keeps an index for an open
// repository. Never destroyed: repositories may be freed while the process exits.
struct Turns {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<IndexLock::Turn>> by_folder;
};

Turns& turns() {
    static Turns* const instance = new Turns;
    return *instance;
}

// The repository's turn once no other user has it; none when `until` passed first (busy) or the
// work is no longer wanted: its user may be stuck in a system call for good (another workspace
// of the repository came through another open repository).
Result<std::shared_ptr<IndexLock::Turn>> take_turn(const fs::path& git_dir,
                                                   std::chrono::steady_clock::time_point until) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(git_dir, ec);
    if (ec) key = git_dir;
    Turns& all = turns();
    for (;;) {
        {
            std::lock_guard lock(all.mutex);
            auto& turn = all.by_folder[key.string()];
            if (!turn) {
                turn = std::make_shared<IndexLock::Turn>();
                turn->folder = key.string();
            }
            if (!turn->in_use) {
                turn->in_use = true;
                return turn;
            }
        }
        if (!still_wanted()) return unexpected(nobody_waits_error());
        if (std::chrono::steady_clock::now() >= until) return unexpected(repository_busy_error());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

DaemonError locked_by_other(const fs::path& lock) {
    return DaemonError::conflict(fmt::format(
        "the index is locked by another git process ('{}' exists); try again when it has finished, or remove the "
        "file if no git process is running",
        lock.string()));
}

bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Makes `copy` name the index's content without copying it where the file system allows: libgit2
// never writes an index file in place (it writes a lock file and renames it), so a link to the
// index stays the index's content until libgit2 replaces it.
VoidResult link_or_copy(const fs::path& index, const fs::path& copy) {
    if (::link(index.c_str(), copy.c_str()) == 0) return Ok{};
    std::error_code ec;
    fs::copy_file(index, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) return unexpected(DaemonError::from_error_code(ec));
    return Ok{};
}

// The identity of the index file at `file`, none when it is missing or unreadable.
std::optional<IndexFileIdentity> identity_of(const fs::path& file) {
    auto opened = open_index_file(file);
    if (!opened || *opened < 0) return std::nullopt;
    const fs_ops::UniqueFd fd(*opened);
    return index_file_identity(fd.get());
}

// Brings the kept index up to the index file another program wrote, entry by entry; false
// when it must be read whole instead, or when the file is damaged (`damaged`). The file is read
// only as far as its identity when it is the one the kept index already holds.
bool follow_index_file(git_index* kept, const std::optional<IndexFileIdentity>& holds, const fs::path& file,
                       std::optional<IndexFileIdentity>& now, bool& damaged) {
    auto opened = open_index_file(file);
    if (!opened || *opened < 0) {
        damaged = !opened && opened.error() == damaged_index_error();
        return false;
    }
    const fs_ops::UniqueFd fd(*opened);
    now = index_file_identity(fd.get());
    if (!now) return false;
    if (now == holds) return true;
    auto bytes = read_sound_index_file(fd.get());
    if (!bytes) {
        damaged = bytes.error() == damaged_index_error();
        return false;
    }
    if (update_index_from_file(kept, *bytes)) return true;
    git_error_clear();
    return false;
}

bool index_fsync_configured(git_repository* repo) {
    const auto value = repo_config_string(repo, "core.fsync");
    return value && core_fsync_covers_index(*value);
}

VoidResult fsync_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unexpected(DaemonError::from_errno(errno));
    const int synced = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (synced != 0) return unexpected(DaemonError::from_errno(err));
    return Ok{};
}

}  // namespace

bool core_fsync_covers_index(std::string_view value) {
    // git adds every named component to the default set, whatever came before ("-x" and "none"
    // only take away from the default), and a name may be shortened to any of its prefixes.
    static constexpr std::array<std::string_view, 3> kWithIndex = {"index", "added", "all"};
    std::size_t at = 0;
    while (at < value.size()) {
        at = value.find_first_not_of(", \t\n\r", at);
        if (at == std::string_view::npos) break;
        auto end = value.find(',', at);
        if (end == std::string_view::npos) end = value.size();
        const std::string_view name = value.substr(at, end - at);
        at = end;
        if (name.starts_with('-')) continue;
        for (auto with_index : kWithIndex)
            if (with_index.starts_with(name)) return true;
    }
    return false;
}

bool is_private_index(git_repository*, git_index* index) {
    const char* file = git_index_path(index);
    return file != nullptr && fs::path(file).filename() == kPrivateName;
}

Result<IndexLock> IndexLock::acquire(git_repository* repo) {
    const fs::path git_dir = git_repository_path(repo);
    IndexLock held;
    // Waited for while wanted and for a bound, as a repository is.
    auto turn = take_turn(git_dir, std::chrono::steady_clock::now() + RepoCache::kUseWait);
    if (!turn) return unexpected(std::move(turn).error());
    held.turn_ = std::move(*turn);
    held.index_ = git_dir / "index";
    held.lock_ = git_dir / "index.lock";
    held.copy_ = git_dir / kPrivateName;

    const auto deadline = std::chrono::steady_clock::now() + kOutsideWait;
    for (bool waiting = false;; waiting = true) {
        held.lock_fd_ = ::open(held.lock_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (held.lock_fd_ >= 0) {
            // Written down while held: work a stop abandons (or a crash cuts short) leaves no lock.
            held.held_ = held_git_locks::hold(held.lock_, held.lock_fd_, git_dir, git_repository_commondir(repo));
            break;
        }
        if (errno != EEXIST) return unexpected(DaemonError::from_errno(errno));
        if (!waiting) report_outside_wait(held.lock_);
        if (std::chrono::steady_clock::now() >= deadline) return unexpected(locked_by_other(held.lock_));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    ::unlink(held.copy_.c_str());  // left by a daemon that stopped mid-turn
    struct stat st {};
    const bool present = ::stat(held.index_.c_str(), &st) == 0;
    // No git reads another kind of entry as an index, and linking or copying one could block.
    if (present && !S_ISREG(st.st_mode)) return unexpected(damaged_index_error());
    if (present) {
        if (auto linked = link_or_copy(held.index_, held.copy_); !linked) return unexpected(std::move(linked).error());
    }
    GitIndex& index = held.turn_->index;
    std::optional<IndexFileIdentity>& holds = held.turn_->holds;
    if (held.turn_->holder != repo) index.reset();
    if (index && !present) {
        // With no file the index empties, as git sees it then.
        holds.reset();
        if (git_index_read(index.get(), 1) != 0) {
            git_error_clear();
            index.reset();
        }
    } else if (index) {
        // A kept index follows the file another git wrote by the entries that differ; libgit2's
        // own read would hash the whole file first. libgit2 still sees its own last file: should
        // it read the index again during the turn, it reads the same entries whole.
        std::optional<IndexFileIdentity> now;
        bool damaged = false;
        if (follow_index_file(index.get(), holds, held.copy_, now, damaged)) holds = now;
        else index.reset();
        if (damaged) return unexpected(damaged_index_error());
    }
    if (!index) {
        // libgit2's reader takes entries git refuses or misreads, and would write them back so.
        if (present) {
            if (auto checked = check_index_file(held.copy_); !checked) return unexpected(std::move(checked).error());
        }
        holds = present ? identity_of(held.copy_) : std::nullopt;
        git_index* opened = nullptr;
        if (git_index_open(&opened, held.copy_.c_str()) != 0) return unexpected(from_git_error());
        index.reset(opened);
    }
    held.turn_->holder = repo;
    git_repository_set_index(repo, index.get());  // the repository keeps its own reference
    // The repository's core.filemode and core.symlinks, which an index opened on its own does not
    // read: staging with core.filemode=false keeps the mode the index holds, with
    // core.symlinks=false a link's entry. (Set here, not taken from the owner: the kept index set
    // on the same repository again is left without one.)
    int caps = git_index_caps(index.get()) & ~(GIT_INDEX_CAPABILITY_NO_FILEMODE | GIT_INDEX_CAPABILITY_NO_SYMLINKS);
    if (!trusted_unless_set_false(repo, "core.filemode")) caps |= GIT_INDEX_CAPABILITY_NO_FILEMODE;
    if (!trusted_unless_set_false(repo, "core.symlinks")) caps |= GIT_INDEX_CAPABILITY_NO_SYMLINKS;
    if (git_index_set_caps(index.get(), caps) != 0) return unexpected(from_git_error());
    held.shared_ = SharedPerms::before_writes(repo, {held.index_});
    held.repo_ = repo;
    return held;
}

VoidResult IndexLock::commit(Unchanged unchanged) {
    if (lock_fd_ < 0) return unexpected(DaemonError::internal("index lock already released"));
    std::error_code ec;
    if (!fs::exists(copy_, ec) || same_file(copy_, index_)) {
        // Nothing was written: the index file stays as it is.
        if (unchanged == Unchanged::Rewritten) shared_.after_writes();
        release();
        return Ok{};
    }
    const auto fail = [&](DaemonError error) -> VoidResult {
        release();
        return unexpected(std::move(error));
    };
    if (index_fsync_configured(repo_)) {
        if (auto synced = fsync_file(copy_); !synced) return fail(std::move(synced).error());
    }
    // The lock file is replaced, never missing, so another git keeps waiting; then the
    // complete new index takes the place of the old one in one step.
    if (::rename(copy_.c_str(), lock_.c_str()) != 0) return fail(DaemonError::from_errno(errno));
    ::close(lock_fd_);
    lock_fd_ = -1;
    if (::rename(lock_.c_str(), index_.c_str()) != 0) {
        const int err = errno;
        ::unlink(lock_.c_str());
        held_git_locks::forget(std::exchange(held_, 0));
        shared_.after_objects_written();
        return fail(DaemonError::from_errno(err));
    }
    committed_ = true;
    held_git_locks::forget(std::exchange(held_, 0));
    shared_.after_writes();
    // The kept index holds what libgit2 wrote; the lock is still ours, so nobody else wrote since.
    if (turn_) turn_->holds = identity_of(index_);
    end_turn();
    return Ok{};
}

void IndexLock::release() {
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
        ::unlink(lock_.c_str());
        ::unlink(copy_.c_str());
        held_git_locks::forget(std::exchange(held_, 0));
        // Objects may have been written with the index left as it was (a commit's trees); the
        // index file, not put in place, keeps its mode.
        shared_.after_objects_written();
    }
    // Entries changed in memory but never put in place are read from the file next time.
    if (!committed_ && turn_) {
        turn_->index.reset();
        turn_->holds.reset();
    }
    end_turn();
}

void IndexLock::end_turn() {
    if (!turn_) return;
    Turns& all = turns();
    std::lock_guard lock(all.mutex);
    turn_->in_use = false;
    // A turn that keeps nothing goes: the next one for the repository is made anew.
    if (!turn_->index) {
        if (auto it = all.by_folder.find(turn_->folder); it != all.by_folder.end() && it->second == turn_)
            all.by_folder.erase(it);
    }
    turn_.reset();
}

void IndexLock::repository_closing(git_repository* repo) {
    Turns& all = turns();
    std::lock_guard lock(all.mutex);
    // A turn in use is its user's: it holds the index for a repository of its own, or lets go
    // of this one's as it finds another holder.
    std::erase_if(all.by_folder,
                  [&](const auto& entry) { return !entry.second->in_use && entry.second->holder == repo; });
}

std::size_t IndexLock::kept_indexes() {
    Turns& all = turns();
    std::lock_guard lock(all.mutex);
    return std::count_if(all.by_folder.begin(), all.by_folder.end(),
                         [](const auto& entry) { return !entry.second->in_use && entry.second->index; });
}

IndexLock::IndexLock(IndexLock&& other) noexcept
    : turn_(std::move(other.turn_)),
      index_(std::move(other.index_)),
      lock_(std::move(other.lock_)),
      copy_(std::move(other.copy_)),
      lock_fd_(other.lock_fd_),
      held_(std::exchange(other.held_, 0)),
      committed_(other.committed_),
      repo_(other.repo_),
      shared_(std::move(other.shared_)) {
    other.lock_fd_ = -1;
    other.repo_ = nullptr;
}

IndexLock::~IndexLock() {
    if (repo_ && !committed_) git_repository_set_index(repo_, nullptr);
    release();
}

}  // namespace lurvik
