/*
 * Folds the deltas of two finished diffs into one map of path to status. Each diff fills its own
 * `Side`, where the flags of deltas that share a path are joined with OR. A deletion and an
 * addition on one side then become a type change, staged renames are marked on the index's side,
 * and the two sides are merged by path and handed to `list_in_status_map`. An unexpected delta, a
 * rename whose ends are not both known or an index that cannot be opened gives no map at all,
 * never a partial one.
 */
#include "git_ops/status/status_map_from_halves.h"

#include <string>
#include <unordered_map>

#include "git_ops/diff/delta_entries.h"
#include "git_ops/repository/submodule_ignore.h"
#include "git_ops/status/git_status.h"
#include "git_ops/status/untracked_listing.h"

namespace lurvik {

namespace {

// What one side of a status says of a path. Asked for no type changes, the diffs give one as a
// deletion and an addition (or an unreadable entry) of the same path, where git's status, which
// asks for them, gives a type change.
struct SideOfPath {
    // GIT_STATUS_* bits gathered from every delta of this path on this side.
    unsigned flags = 0;
    // One delta sets at most one of `lost` and `gained`, so both being true means the side gave
    // the path at least two.
    bool lost = false;
    bool gained = false;
};

struct Side {
    std::unordered_map<std::string, SideOfPath> paths;
    // Stays set once raised; it is read after both sides are filled and voids the whole result.
    bool unexpected = false;

    // Repeated calls for a path accumulate, so the order in which the deltas arrive does not
    // matter. The path is copied into the key and need not outlive the call.
    void add(const char* path, unsigned flags, bool lost, bool gained) {
        if (path == nullptr) {
            unexpected = true;
            return;
        }
        auto& p = paths[path];
        p.flags |= flags;
        p.lost = p.lost || lost;
        p.gained = p.gained || gained;
    }
    // Type changes joined; whether any was found.
    bool join_type_changes(unsigned deleted, unsigned added, unsigned typechange) {
        bool any = false;
        for (auto& [path, p] : paths)
            if (p.lost && p.gained) {
                // On the index's side a file replaced by a symlink holds DELETED | NEW, 4 | 1 = 5;
                // both bits are cleared and TYPECHANGE, 16, is set. Other bits, such as a
                // conflict, stay.
                p.flags = (p.flags & ~(deleted | added)) | typechange;
                any = true;
            }
        return any;
    }
};

void add_index_delta(Side& side, const git_diff_delta* d) {
    switch (d->status) {
        case GIT_DELTA_ADDED:
        case GIT_DELTA_COPIED: side.add(d->new_file.path, GIT_STATUS_INDEX_NEW, false, true); break;
        case GIT_DELTA_DELETED: side.add(d->new_file.path, GIT_STATUS_INDEX_DELETED, true, false); break;
        case GIT_DELTA_MODIFIED: side.add(d->new_file.path, GIT_STATUS_INDEX_MODIFIED, false, false); break;
        case GIT_DELTA_TYPECHANGE: side.add(d->new_file.path, GIT_STATUS_INDEX_TYPECHANGE, false, false); break;
        case GIT_DELTA_CONFLICTED: side.add(d->new_file.path, GIT_STATUS_CONFLICTED, false, false); break;
        case GIT_DELTA_UNMODIFIED: break;
        // A rename lands here too: renames come in only as the separate pairs that `apply_rename`
        // takes.
        default: side.unexpected = true;
    }
}

void add_workdir_delta(git_repository* repo, Side& side, const git_diff_delta* d) {
    switch (d->status) {
        case GIT_DELTA_ADDED:
        case GIT_DELTA_COPIED:
        case GIT_DELTA_UNTRACKED: side.add(d->new_file.path, GIT_STATUS_WT_NEW, false, true); break;
        // Counts as gained, so a deletion of the same path joins with it into a type change.
        case GIT_DELTA_UNREADABLE: side.add(d->new_file.path, GIT_STATUS_WT_UNREADABLE, false, true); break;
        case GIT_DELTA_DELETED:
            // git lists a tracked file a FIFO, a socket or a device replaced as modified.
            if (special_entry_in_workdir(repo, d)) side.add(d->new_file.path, GIT_STATUS_WT_MODIFIED, false, false);
            else side.add(d->new_file.path, GIT_STATUS_WT_DELETED, true, false);
            break;
        case GIT_DELTA_MODIFIED: side.add(d->new_file.path, GIT_STATUS_WT_MODIFIED, false, false); break;
        case GIT_DELTA_TYPECHANGE: side.add(d->new_file.path, GIT_STATUS_WT_TYPECHANGE, false, false); break;
        case GIT_DELTA_CONFLICTED: side.add(d->new_file.path, GIT_STATUS_CONFLICTED, false, false); break;
        case GIT_DELTA_IGNORED: side.add(d->new_file.path, GIT_STATUS_IGNORED, false, false); break;
        case GIT_DELTA_UNMODIFIED: break;
        default: side.unexpected = true;
    }
}

// A staged rename on the index's side: the old path no longer deleted, the new one renamed.
bool apply_rename(Side& index, const char* from_path, const char* to_path) {
    auto from = index.paths.find(from_path);
    auto to = index.paths.find(to_path);
    // Checked before either entry is touched, and with `find`, so a failed call neither adds a
    // path nor changes a flag.
    if (from == index.paths.end() || to == index.paths.end()) return false;
    // The entry stays even with no flags left, so what the working tree says of the old path is
    // still merged with it.
    from->second.flags &= ~static_cast<unsigned>(GIT_STATUS_INDEX_DELETED);
    to->second.flags = (to->second.flags & ~static_cast<unsigned>(GIT_STATUS_INDEX_NEW)) | GIT_STATUS_INDEX_RENAMED;
    return true;
}

}  // namespace

std::optional<StatusMap> status_map_from_halves(git_repository* repo, git_diff* head_to_index,
                                                const std::vector<GitDiff>& index_to_workdir,
                                                const std::vector<std::pair<std::string, std::string>>& staged_renames,
                                                const std::vector<std::string>& repositories) {
    Side index, workdir;
    const std::size_t staged = git_diff_num_deltas(head_to_index);
    for (std::size_t i = 0; i < staged; ++i) add_index_delta(index, git_diff_get_delta(head_to_index, i));
    // Built once for all parts; a delta it hides never reaches the switch, so it cannot make the
    // side unexpected either.
    const SubmoduleIgnores submodules = SubmoduleIgnores::of(repo);
    for (const auto& part : index_to_workdir) {
        const std::size_t n = git_diff_num_deltas(part.get());
        for (std::size_t i = 0; i < n; ++i)
            if (const git_diff_delta* d = git_diff_get_delta(part.get(), i); !submodules.hides(repo, d))
                add_workdir_delta(repo, workdir, d);
    }
    // Entered as gained, like an untracked file, so a deletion recorded under the same path would
    // join into a type change.
    for (const auto& folder : repositories) workdir.add(folder.c_str(), GIT_STATUS_WT_NEW, false, true);
    if (index.unexpected || workdir.unexpected) return std::nullopt;
    index.join_type_changes(GIT_STATUS_INDEX_DELETED, GIT_STATUS_INDEX_NEW, GIT_STATUS_INDEX_TYPECHANGE);
    workdir.join_type_changes(GIT_STATUS_WT_DELETED, GIT_STATUS_WT_NEW | GIT_STATUS_WT_UNREADABLE,
                              GIT_STATUS_WT_TYPECHANGE);
    // A type change is never a rename's end: the renames pair added and deleted paths alone.
    for (const auto& [from, to] : staged_renames)
        if (!apply_rename(index, from.c_str(), to.c_str())) return std::nullopt;

    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repo) != 0) {
        // Keeps this failure from being taken for that of a later libgit2 call on the thread.
        git_error_clear();
        return std::nullopt;
    }
    // Declared before `untracked`, so it is destroyed after it.
    const GitIndex held(raw_index);
    const UntrackedListing untracked = UntrackedListing::of(repo, raw_index);
    StatusMap map;
    const auto add = [&](const std::string& path, unsigned flags) {
        // Only the untracked bit goes: a staged deletion with an untracked file at its path, 4 |
        // 128 = 132, is left as 4 when the file is not listed.
        if ((flags & GIT_STATUS_WT_NEW) && !untracked.lists(path)) flags &= ~GIT_STATUS_WT_NEW;
        list_in_status_map(map, path, flags);
    };
    // Both halves of a path are joined before it is listed: staged and then edited again gives 2 |
    // 256 = 258. The loop after this one takes only paths the index's side lacks, so no path is
    // passed twice.
    for (const auto& [path, p] : index.paths) {
        auto other = workdir.paths.find(path);
        add(path, p.flags | (other == workdir.paths.end() ? 0u : other->second.flags));
    }
    for (const auto& [path, p] : workdir.paths)
        if (!index.paths.contains(path)) add(path, p.flags);
    for (const auto& [from, to] : staged_renames) map.renamed_from[to] = from;
    return map;
}

}  // namespace lurvik
