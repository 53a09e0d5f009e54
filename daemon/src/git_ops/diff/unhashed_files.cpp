#include "git_ops/diff/unhashed_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "git_ops/diff/big_files.h"
#include "git_ops/repository/git_repo.h"

namespace lurvik {

namespace {

// More files than this failing one diff: the diff fails, rather than being made once per file.
constexpr std::size_t kMostUnhashed = 32;

// Index entries taken as changed in size for one attempt, so that libgit2 lists their files
// modified without hashing them; put back as they were afterwards. A snapshot of the index keeps
// the entries alive should libgit2 read the index file again meanwhile.
class ChangedSizes {
public:
    ChangedSizes(git_index* index, const std::vector<std::string>& paths) {
        if (index == nullptr || paths.empty()) return;
        if (git_index_iterator_new(&snapshot_, index) != 0) {
            git_error_clear();
            snapshot_ = nullptr;
            return;
        }
        for (const auto& path : paths) {
            // The entry is libgit2's own, allocated writable; only its stat data is changed.
            auto* entry = const_cast<git_index_entry*>(git_index_get_bypath(index, path.c_str(), 0));
            if (entry == nullptr) continue;
            marked_.emplace_back(entry, entry->file_size);
            // Any other size but 0, for which libgit2 hashes the file all the same.
            entry->file_size = entry->file_size == 1 ? 2 : 1;
        }
    }
    ChangedSizes(const ChangedSizes&) = delete;
    ChangedSizes& operator=(const ChangedSizes&) = delete;
    ~ChangedSizes() {
        for (auto& [entry, size] : marked_) entry->file_size = size;
        if (snapshot_ != nullptr) git_index_iterator_free(snapshot_);
    }

private:
    git_index_iterator* snapshot_ = nullptr;
    std::vector<std::pair<git_index_entry*, std::uint32_t>> marked_;
};

// Registers the hook once: a filter that applies to no file, asked about every file libgit2 is
// about to hash (its question comes before the file is opened).
void register_hook(int (*check)(git_filter*, void**, const git_filter_source*, const char**)) {
    static std::once_flag once;
    std::call_once(once, [check] {
        static git_filter hook;
        git_filter_init(&hook, GIT_FILTER_VERSION);
        hook.check = check;  // no attributes: asked about every path
        if (git_filter_register("lurvik-unhashed", &hook, 0) != 0) git_error_clear();
    });
}

}  // namespace

struct UnhashedFiles::Watch {
    UnhashedFiles* files;
    std::string last;  // the file the watched call was about to hash last
};

thread_local UnhashedFiles::Watch* UnhashedFiles::watching_ = nullptr;

UnhashedFiles::UnhashedFiles(git_repository* repo)
    : repo_(repo),
      workdir_(git_repository_workdir(repo) != nullptr ? git_repository_workdir(repo) : ""),
      threshold_(big_file_threshold(repo)) {
    ensure_git_initialized();
    register_hook(&UnhashedFiles::before_hashing);
}

int UnhashedFiles::before_hashing(git_filter*, void**, const git_filter_source* source, const char**) {
    Watch* watch = watching_;
    const char* path = git_filter_source_path(source);
    if (watch == nullptr || path == nullptr || git_filter_source_mode(source) != GIT_FILTER_TO_ODB ||
        watch->files->workdir_.empty())
        return GIT_PASSTHROUGH;
    watch->last = path;
    struct stat st {};
    if (::lstat((watch->files->workdir_ + path).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > watch->files->threshold_) {
        git_error_set_str(GIT_ERROR_FILTER, "a file too big to hash");
        return -1;
    }
    return GIT_PASSTHROUGH;
}

int UnhashedFiles::watched(const std::function<int()>& call) {
    Watch watch{this, {}};
    Watch* outer = std::exchange(watching_, &watch);
    const int rc = call();
    watching_ = outer;
    if (rc != 0 && !watch.last.empty()) {
        // Reading a file fails as the system's error; the hook's refusal as a filter's.
        const git_error* error = git_error_last();
        if (error != nullptr && (error->klass == GIT_ERROR_OS || error->klass == GIT_ERROR_FILTER)) {
            std::lock_guard lock(mutex_);
            if (std::find(failed_.begin(), failed_.end(), watch.last) == failed_.end()) failed_.push_back(watch.last);
        }
    }
    return rc;
}

bool UnhashedFiles::retried(git_index* index, const std::function<bool()>& attempt) {
    GitIndex own;
    if (index == nullptr) {
        if (git_repository_index(&index, repo_) != 0) {
            git_error_clear();
            index = nullptr;
        }
        own.reset(index);
    }
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            failed_.clear();
        }
        bool ok = false;
        {
            const ChangedSizes marks(index, changed_);
            ok = attempt();
        }
        if (ok || index == nullptr || changed_.size() >= kMostUnhashed) return ok;
        std::vector<std::string> failed;
        {
            std::lock_guard lock(mutex_);
            failed.swap(failed_);
        }
        bool more = false;
        for (auto& path : failed) {
            // Only a tracked file can be taken as changed; one taken already failed otherwise.
            if (std::find(changed_.begin(), changed_.end(), path) != changed_.end() ||
                git_index_get_bypath(index, path.c_str(), 0) == nullptr)
                continue;
            changed_.push_back(std::move(path));
            more = true;
        }
        if (!more) return false;
        git_error_clear();
    }
}

int UnhashedFiles::run(git_index* index, const std::function<int()>& call) {
    int rc = 0;
    retried(index, [&] {
        rc = watched(call);
        return rc == 0;
    });
    return rc;
}

}  // namespace lurvik
