#include "git_ops/repository/skip_worktree.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "git_ops/repository/config_values.h"

namespace lurvik {

bool skips_worktree(const git_index_entry* entry) {
    return entry != nullptr && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
}

bool skips_worktree(git_index* index, const char* path) {
    return index != nullptr && path != nullptr && skips_worktree(git_index_get_bypath(index, path, 0));
}

namespace {

bool present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A setting of `git sparse-checkout`, which writes it to the work tree's own file; libgit2 does not
// read that file, and git reads it over the others.
bool sparse_setting(git_repository* repo, const char* key) {
    git_config* config = nullptr;
    if (git_repository_config_snapshot(&config, repo) != 0) {
        git_error_clear();
        return false;
    }
    bool value = config_bool(config, key).value_or(false);
    const bool per_worktree = config_bool(config, "extensions.worktreeconfig").value_or(false);
    git_config_free(config);
    if (per_worktree) {
        const std::string own = std::string(git_repository_path(repo)) + "config.worktree";
        if (git_config_open_ondisk(&config, own.c_str()) == 0) {
            if (auto set = config_bool(config, key)) value = *set;
            git_config_free(config);
        }
        git_error_clear();
    }
    return value;
}

}  // namespace

bool sparse_checkout_on(git_repository* repo) { return sparse_setting(repo, "core.sparsecheckout"); }

bool sparse_checkout_cone(git_repository* repo) { return sparse_setting(repo, "core.sparsecheckoutcone"); }

bool index_stands_for_file(git_repository* repo, const char* path) {
    git_index* index = nullptr;
    if (git_repository_index(&index, repo) != 0) {
        git_error_clear();
        return false;
    }
    const GitIndex held(index);
    const git_index_entry* entry = git_index_get_bypath(index, path, 0);
    if (entry == nullptr) return false;
    if ((entry->flags & GIT_INDEX_ENTRY_VALID) != 0) return true;
    if (!skips_worktree(entry)) return false;
    const char* workdir = git_repository_workdir(repo);
    return workdir == nullptr || !sparse_checkout_on(repo) || !present(std::string(workdir) + path);
}

namespace {

// The entries whose mark compare_present_entries cleared in an index in memory, with the checksum
// of the file that index was read from: git reads the file anew for each command and finds the
// mark there again once the file is gone, so a kept index must have it back too. Few indexes have
// any (a sparse checkout with files present outside its patterns).
struct ClearedMarks {
    git_oid checksum{};
    std::vector<std::string> paths;
};
constexpr std::size_t kMostIndexesWithClearedMarks = 64;
std::mutex cleared_mutex;
std::map<const git_index*, ClearedMarks> cleared_marks;

void set_mark(git_index_entry* entry, bool on) {
    // libgit2 gives out entries read-only; the mark is a flag of the entry in memory, and the
    // index file keeps it until something writes the index, as git writes it then.
    if (on) {
        entry->flags_extended |= GIT_INDEX_ENTRY_SKIP_WORKTREE;
        entry->flags |= GIT_INDEX_ENTRY_EXTENDED;
        return;
    }
    entry->flags_extended &= static_cast<uint16_t>(~GIT_INDEX_ENTRY_SKIP_WORKTREE);
    if ((entry->flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS) == 0)
        entry->flags &= static_cast<uint16_t>(~GIT_INDEX_ENTRY_EXTENDED);
}

}  // namespace

void compare_present_entries(git_repository* repo, git_index* index) {
    look_up_entries_by_exact_name(repo, index);
    const char* workdir = git_repository_workdir(repo);
    if (index == nullptr || workdir == nullptr || !sparse_checkout_on(repo)) return;
    const git_oid* checksum = git_index_checksum(index);
    std::lock_guard lock(cleared_mutex);
    ClearedMarks& cleared = cleared_marks[index];
    if (checksum == nullptr || git_oid_cmp(checksum, &cleared.checksum) != 0) {
        // Read from another file since (or another index at the same address): its marks are the file's.
        cleared.paths.clear();
        if (checksum != nullptr) git_oid_cpy(&cleared.checksum, checksum);
    }
    // A file gone again has its entry marked again, as git finds it in the file.
    std::erase_if(cleared.paths, [&](const std::string& path) {
        const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0);
        if (e == nullptr) return true;
        if (present(std::string(workdir) + path)) return false;
        set_mark(const_cast<git_index_entry*>(e), true);
        return true;
    });
    // A folder found absent stands for all the entries below it, as most of them lie in a few.
    std::string absent_folder;
    const std::size_t n = git_index_entrycount(index);
    for (std::size_t i = 0; i < n; ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        if (!skips_worktree(e) || GIT_INDEX_ENTRY_STAGE(e) != 0) continue;
        const std::string_view path = e->path;
        if (!absent_folder.empty() && path.starts_with(absent_folder)) continue;
        const std::string on_disk = std::string(workdir) + std::string(path);
        if (!present(on_disk)) {
            const std::size_t slash = path.rfind('/');
            absent_folder.clear();
            if (slash != std::string_view::npos && !present(std::string(workdir) + std::string(path.substr(0, slash))))
                absent_folder = std::string(path.substr(0, slash + 1));
            continue;
        }
        set_mark(const_cast<git_index_entry*>(e), false);
        cleared.paths.emplace_back(path);
    }
    if (cleared.paths.empty()) {
        cleared_marks.erase(index);
    } else if (cleared_marks.size() > kMostIndexesWithClearedMarks) {
        // Bounded: an index dropped from the table keeps its entries compared as they are.
        for (auto it = cleared_marks.begin();
             it != cleared_marks.end() && cleared_marks.size() > kMostIndexesWithClearedMarks;)
            it = it->first == index ? std::next(it) : cleared_marks.erase(it);
    }
}

void compare_present_entries(git_repository* repo) {
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repo) != 0) {
        git_error_clear();
        return;
    }
    const GitIndex index(raw);
    if (git_index_read(raw, /*force=*/0) != 0) git_error_clear();
    compare_present_entries(repo, raw);
}

SkippedEntries::SkippedEntries(git_repository* repo, git_index* index, bool prepared) : index_(index) {
    if (index_ == nullptr) {
        git_index* own = nullptr;
        if (git_repository_index(&own, repo) != 0) {
            // The diff fails on the same index and says why.
            git_error_clear();
            return;
        }
        owned_.reset(own);
        index_ = own;
        // The diff, given no index, reads the file again when it changed, which would bring the
        // marks back: it reads it first.
        if (git_index_read(own, /*force=*/0) != 0) git_error_clear();
    }
    if (!prepared) compare_present_entries(repo, index_);
    aliases_ = CaseAliases::of(repo, index_);
}

void SkippedEntries::apply(git_diff_options& opts) const {
    opts.notify_cb = &SkippedEntries::notify;
    opts.payload = const_cast<SkippedEntries*>(this);
}

int SkippedEntries::notify(const git_diff*, const git_diff_delta* delta, const char*, void* payload) {
    const auto* self = static_cast<const SkippedEntries*>(payload);
    self->offered_.offered(delta);
    self->taken_back_.offered(delta);
    if (delta->status == GIT_DELTA_UNTRACKED && self->aliases_.hides(delta->new_file.path)) return 1;
    // Only a deletion names an index entry whose file is absent; a positive answer leaves it out.
    if (delta->status != GIT_DELTA_DELETED) return 0;
    return skips_worktree(self->index_, delta->old_file.path) ? 1 : 0;
}

}  // namespace lurvik
