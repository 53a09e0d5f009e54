// The status summary and the status map, and the changed-file rows of a diff.
#include "git_ops/status/git_status.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/text_utf8.h"
#include "git_ops/diff/added_lines_ahead.h"
#include "git_ops/diff/big_files.h"
#include "git_ops/diff/delta_entries.h"
#include "git_ops/diff/unhashed_files.h"
#include "git_ops/repository/config_values.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/ignored_as_git.h"
#include "git_ops/repository/nested_repos.h"
#include "git_ops/repository/promised_objects.h"
#include "git_ops/repository/repo_head.h"
#include "git_ops/repository/shallow_roots.h"
#include "git_ops/repository/skip_worktree.h"
#include "git_ops/repository/submodule_ignore.h"
#include "git_ops/status/intent_to_add.h"
#include "git_ops/status/staged_diff.h"
#include "git_ops/status/untracked_listing.h"

namespace lurvik {

using proto::git::GitChangedFile;
using proto::git::GitFileStatus;
using proto::git::GitStatusSummary;

// Makes one row per delta that `listed` lets through (every delta when it is empty), trying the
// cheaper ways to count lines first: a count made ahead, then the added file's own bytes, and a
// patch last. A patch that cannot be made fails the whole call, except where a side's content is
// not present.
Result<std::vector<GitChangedFile>> changed_files_from_diff(git_repository* repo, git_diff* diff, bool staged,
                                                            const DiffNewSide& new_side, const DeltaFilter& listed) {
    std::vector<GitChangedFile> rows;
    const std::size_t n = git_diff_num_deltas(diff);
    rows.reserve(n);
    // Done once for the whole diff, before any row needs content; the new side counts as stored
    // only when it is not the working tree.
    fetch_promised_blobs(repo, diff, new_side.working_tree_of == nullptr);
    // The counts are looked up by delta position, so `i` has to stay the delta's index in the diff
    // even where a delta is skipped.
    const auto ahead = added_lines_ahead(diff, new_side, listed);
    for (std::size_t i = 0; i < n; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (listed && !listed(delta)) continue;
        GitChangedFile row;
        auto new_path = decode_delta_path(delta->new_file.path);
        auto old_path = decode_delta_path(delta->old_file.path);
        // The new side names the row; the old one stands in when the new path does not decode.
        row.path = new_path ? *new_path : old_path ? *old_path : std::string();
        if (delta->status == GIT_DELTA_RENAMED || delta->status == GIT_DELTA_COPIED) row.old_path = old_path;
        row.status = status_from_delta(delta->status);
        row.staged = staged;
        // Listed as modified whatever the delta says, with no lines counted; read_status_map turns
        // such an entry from deleted to modified as well.
        if (new_side.working_tree_of && special_entry_in_workdir(new_side.working_tree_of, delta)) {
            row.status = GitFileStatus::Modified;
            rows.push_back(std::move(row));
            continue;
        }
        // A file new in full adds every line: counted rather than diffed.
        if (ahead[i]) {
            // A binary file keeps the additions the row started with, as it has no lines to count.
            if (!ahead[i]->binary) row.additions = ahead[i]->lines;
            rows.push_back(std::move(row));
            continue;
        }
        if (auto added = added_file(diff, i, new_side); added && *added) {
            // Only the returned number of lines is wanted, so the callback does nothing with them.
            if (!(*added)->binary) row.additions = for_each_patch_line((*added)->bytes, [](std::string_view) {});
            rows.push_back(std::move(row));
            continue;
        }
        // Drops an error left by an earlier step, so that one found after delta_patch is its own.
        git_error_clear();
        auto owned = delta_patch(diff, i, new_side);
        if (!owned)
            if (auto reason = not_present_reason(repo, delta, new_side.working_tree_of == nullptr)) {
                // git status lists such a file all the same; only its lines cannot be counted.
                git_error_clear();
                // Unknown rather than 0, which would claim that no line changed.
                row.additions = row.deletions = std::nullopt;
                row.not_present = std::move(reason);
                rows.push_back(std::move(row));
                continue;
            }
        if (!owned) return unexpected(std::move(owned).error());
        // Without a patch, or for a submodule at the same commit, the row keeps its starting
        // counts and is still listed.
        if (git_patch* patch = owned->get(); patch != nullptr && !same_commit_submodule(delta)) {
            std::size_t context = 0, additions = 0, deletions = 0;
            if (git_patch_line_stats(&context, &additions, &deletions, patch) != 0) return unexpected(from_git_error());
            row.additions = additions;
            row.deletions = deletions;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// The path a status entry has in the working tree: the new side of its index-to-workdir delta, else
// of its HEAD-to-index delta, so a staged rename is found where the file now is.
const char* status_entry_path(const git_status_entry* e) {
    // The pointer belongs to the status list and is good only while that list lives. An entry with
    // neither delta gives null, which read_status_map skips.
    if (e->index_to_workdir) return e->index_to_workdir->new_file.path;
    if (e->head_to_index) return e->head_to_index->new_file.path;
    return nullptr;
}

using GitConfig = GitHandle<git_config, git_config_free>;
using GitRefspec = GitHandle<git_refspec, git_refspec_free>;

// The commit a local branch's upstream points to, from branch.<name>.remote/merge and the
// remote's fetch refspecs. Resolved here rather than with git_branch_upstream, whose remote
// look-up leaks memory on every call in this libgit2 version (a status request each time).
std::optional<git_oid> upstream_target(git_repository* repo, const std::string& branch) {
    // A snapshot, so remote, merge and the fetch refspecs are all read from one state of the
    // configuration.
    git_config* raw_cfg = nullptr;
    if (git_repository_config_snapshot(&raw_cfg, repo) != 0) return std::nullopt;
    GitConfig cfg(raw_cfg);
    const auto remote = config_string(cfg.get(), ("branch." + branch + ".remote").c_str());
    const auto merge = config_string(cfg.get(), ("branch." + branch + ".merge").c_str());
    if (!remote || !merge || remote->empty() || merge->empty()) return std::nullopt;
    std::string upstream_ref;
    // A remote of "." is this repository itself: the merge value already names a local ref and
    // needs no refspec.
    if (*remote == ".") {
        upstream_ref = *merge;
    } else {
        std::vector<std::string> fetch_specs;
        const std::string key = "remote." + *remote + ".fetch";
        (void)git_config_get_multivar_foreach(
            cfg.get(), key.c_str(), nullptr,
            [](const git_config_entry* e, void* payload) {
                // Collects each value in configuration order; returning 0 goes on to the next. A
                // remote without fetch refspecs leaves the list empty, which ends below as no
                // upstream.
                static_cast<std::vector<std::string>*>(payload)->emplace_back(e->value);
                return 0;
            },
            &fetch_specs);
        for (const auto& text : fetch_specs) {
            git_refspec* raw_spec = nullptr;
            // A refspec that does not parse is passed over, so a later one can still match.
            if (git_refspec_parse(&raw_spec, text.c_str(), /*is_fetch=*/1) != 0) continue;
            GitRefspec spec(raw_spec);
            if (!git_refspec_src_matches(raw_spec, merge->c_str())) continue;
            GitBuf transformed;
            if (git_refspec_transform(&transformed.buf, raw_spec, merge->c_str()) != 0) return std::nullopt;
            upstream_ref.assign(transformed.buf.ptr, transformed.buf.size);
            break;
        }
        if (upstream_ref.empty()) return std::nullopt;
    }
    git_oid oid;
    // Fails when the tracking ref does not exist, as before a first fetch: the branch then has no
    // upstream to count against.
    if (git_reference_name_to_id(&oid, repo, upstream_ref.c_str()) != 0) return std::nullopt;
    return oid;
}

// Fills the counts only when all of it succeeds. An unborn or detached HEAD, a branch without an
// upstream or a failed count returns early and leaves `out` as it was, so missing counts are not
// mistaken for 0 and 0.
void read_ahead_behind(git_repository* repo, GitStatusSummary& out) {
    git_reference* head = nullptr;
    if (git_repository_head(&head, repo) != 0) return;
    GitReference head_ref(head);
    if (!git_reference_is_branch(head) || git_reference_target(head) == nullptr) return;
    const char* shorthand = git_reference_shorthand(head);
    if (shorthand == nullptr || !is_valid_utf8(shorthand)) return;
    git_reference* local = nullptr;
    if (git_branch_lookup(&local, repo, shorthand, GIT_BRANCH_LOCAL) != 0) return;
    GitReference local_ref(local);
    const git_oid* local_oid = git_reference_target(local);
    const auto upstream_oid = upstream_target(repo, shorthand);
    if (local_oid == nullptr || !upstream_oid) return;
    std::size_t ahead = 0, behind = 0;
    // libgit2's count follows a shallow clone's boundary commits to parents that are absent.
    if (const ShallowRoots shallow = ShallowRoots::of(repo); !shallow.empty()) {
        auto counts = shallow.ahead_behind(repo, *local_oid, *upstream_oid);
        if (!counts) return;
        std::tie(ahead, behind) = *counts;
    } else if (git_graph_ahead_behind(&ahead, &behind, repo, local_oid, &*upstream_oid) != 0) {
        return;
    }
    out.ahead = ahead;
    out.behind = behind;
}

}  // namespace

// The first match wins, so the order of the tests is the rule. A file new in the index and edited
// since is Added; one modified in the index and then deleted on disk is Deleted; one deleted from
// the index but still on disk is Untracked. Flags that name no change, such as 0 after
// read_status_map has cleared them, give none.
std::optional<GitFileStatus> status_by_priority(unsigned flags) {
    if (flags & GIT_STATUS_CONFLICTED) return GitFileStatus::Conflicted;
    if (flags & GIT_STATUS_WT_NEW) return GitFileStatus::Untracked;
    if (flags & (GIT_STATUS_INDEX_DELETED | GIT_STATUS_WT_DELETED)) return GitFileStatus::Deleted;
    if (flags & (GIT_STATUS_INDEX_RENAMED | GIT_STATUS_WT_RENAMED)) return GitFileStatus::Renamed;
    if (flags & GIT_STATUS_INDEX_NEW) return GitFileStatus::Added;
    if (flags &
        (GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_TYPECHANGE | GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_TYPECHANGE))
        return GitFileStatus::Modified;
    return std::nullopt;
}

// Adds one path to the map, replacing the status of a path already there. What the map itself
// cannot show goes into `listed_apart` as a number of further lines: a valid path has one entry in
// the map and at most one more apart, while a path that is not UTF-8 has no entry and is counted
// there in full, as 1 or 2.
void list_in_status_map(StatusMap& map, const std::string& path, unsigned flags) {
    auto status = status_by_priority(flags);
    if (!status) return;
    // git lists a deletion from the index apart from the untracked file left at its path.
    const bool doubled = (flags & GIT_STATUS_INDEX_DELETED) && (flags & GIT_STATUS_WT_NEW);
    // Checked before the map is touched, so no key of it is ever invalid UTF-8.
    if (!is_valid_utf8(path)) {
        map.listed_apart[path] = doubled ? 2 : 1;
        return;
    }
    map[path] = *status;
    if (doubled) map.listed_apart[path] = 1;
}

// Only reading the changes can fail the call; whatever is missing about HEAD just leaves its
// fields unset.
Result<GitStatusSummary> git_status(git_repository* repo) {
    GitStatusSummary out;
    read_status_head(repo, out);
    if (auto changes = read_status_changes(repo, out); !changes) return unexpected(std::move(changes).error());
    return out;
}

void read_status_head(git_repository* repo, GitStatusSummary& out) {
    out.is_repo = true;
    out.branch = resolve_branch_name(repo);
    {
        // An unborn HEAD does not resolve, so `head_sha` stays unset while the branch name above
        // is still asked for.
        git_reference* head = nullptr;
        if (git_repository_head(&head, repo) == 0) {
            GitReference head_ref(head);
            if (const git_oid* oid = git_reference_target(head)) out.head_sha = oid_hex(oid);
        }
    }
    read_ahead_behind(repo, out);
}

namespace {

// A similar rename's row: its line counts from the two blobs, as a renamed delta's patch gives
// them (none when a blob is too big to read, as for any other row of stored sides; unknown when
// one is not present).
Result<GitChangedFile> similar_rename_row(git_repository* repo, const RenameEnd& from, const RenameEnd& to) {
    // Starts with zero counts and marked as staged; changed_files_with_renames then sets the flag
    // it was given.
    GitChangedFile row{
        *decode_delta_path(to.path.c_str()), decode_delta_path(from.path.c_str()), GitFileStatus::Renamed, 0, 0, true};
    const std::uint64_t big_from = big_file_threshold(repo);
    // Ends the row without a diff. If either blob is not present, the counts become unknown and
    // the reason is kept, the old side's first; otherwise, as for a blob that is too big, the
    // zeros stand.
    const auto unread = [&] {
        git_error_clear();
        for (const RenameEnd* end : {&from, &to})
            if (auto reason = not_present_reason(repo, end->id)) {
                row.additions = row.deletions = std::nullopt;
                row.not_present = std::move(reason);
                break;
            }
        return row;
    };
    // Both sizes are checked before either blob is looked up. A blob exactly at the threshold is
    // still diffed.
    for (const RenameEnd* end : {&from, &to})
        if (auto size = stored_blob_size(repo, &end->id); !size || *size > big_from) return unread();
    git_blob* old_raw = nullptr;
    git_blob* new_raw = nullptr;
    // No owner holds the blobs yet, so when only the second look-up fails the first blob has to be
    // freed by hand. When the first fails, the second is not tried and the free gets null.
    if (git_blob_lookup(&old_raw, repo, &from.id) != 0 || git_blob_lookup(&new_raw, repo, &to.id) != 0) {
        git_blob_free(old_raw);
        return unread();
    }
    const GitBlob old_blob(old_raw), new_blob(new_raw);
    git_patch* raw = nullptr;
    if (git_patch_from_blobs(&raw, old_raw, from.path.c_str(), new_raw, to.path.c_str(), nullptr) != 0)
        return unexpected(from_git_error());
    const GitPatch patch(raw);
    std::size_t context = 0, additions = 0, deletions = 0;
    if (git_patch_line_stats(&context, &additions, &deletions, raw) != 0) return unexpected(from_git_error());
    row.additions = additions;
    row.deletions = deletions;
    return row;
}

}  // namespace

// Lists a diff with each rename as one row. The deltas of paired ends are held back by the filter,
// a row is added for each pair, and the sort puts these among the rest. A diff that deletes a,
// adds b and modifies c, with a paired to b, gives two rows: b (from a) and c.
Result<std::vector<GitChangedFile>> changed_files_with_renames(git_repository* repo, git_diff* diff, bool staged,
                                                               const RenameEnds& ends, const StagedRenames& renames) {
    if (renames.pairs.empty()) return changed_files_from_diff(repo, diff, staged, DiffNewSide::stored(repo));
    std::unordered_set<std::string> sources, targets;
    for (const auto& [from, to] : renames.pairs) {
        sources.insert(from);
        targets.insert(to);
    }
    auto rows = changed_files_from_diff(repo, diff, staged, DiffNewSide::stored(repo), [&](const git_diff_delta* d) {
        // A path is held back only in the role it was paired in: a delta of any other status is
        // still listed, even at a path named in a pair.
        if (d->status == GIT_DELTA_ADDED) return !targets.contains(d->new_file.path);
        if (d->status == GIT_DELTA_DELETED) return !sources.contains(d->old_file.path);
        return true;
    });
    if (!rows) return rows;
    // An exact rename changes no line; a similar one is diffed from its two blobs.
    std::unordered_map<std::string_view, const RenameEnd*> deleted, added;
    // Keys and pointers both refer into `ends`, which must outlive these maps and stay unchanged
    // meanwhile.
    for (const auto& end : ends.deleted) deleted.emplace(end.path, &end);
    for (const auto& end : ends.added) added.emplace(end.path, &end);
    for (std::size_t i = 0; i < renames.pairs.size(); ++i) {
        const auto& [from, to] = renames.pairs[i];
        // The exact pairs come first in `pairs`, and `exact` is how many there are.
        if (i < renames.exact) {
            rows->push_back(GitChangedFile{*decode_delta_path(to.c_str()), decode_delta_path(from.c_str()),
                                           GitFileStatus::Renamed, 0, 0, staged});
            continue;
        }
        // `at` throws for a path that is not among the ends, so `renames` must have been found
        // from these same `ends`.
        auto row = similar_rename_row(repo, *deleted.at(from), *added.at(to));
        if (!row) return unexpected(std::move(row).error());
        row->staged = staged;
        rows->push_back(std::move(*row));
    }
    // In the order of one diff with renames found: by the path listed.
    std::stable_sort(rows->begin(), rows->end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return rows;
}

namespace {

// The staged rows: one per delta of the staged diff, with a rename's two ends as one row.
Result<std::vector<GitChangedFile>> staged_rows(git_repository* repo) {
    // The same `ends` serve to find the renames and to build their rows, which look up each
    // similar pair's blobs in them.
    auto diff = staged_diff(repo);
    if (!diff) return unexpected(std::move(diff).error());
    const RenameEnds ends = rename_ends(diff->get());
    auto renames = find_staged_renames(repo, ends);
    if (!renames) return unexpected(std::move(renames).error());
    return changed_files_with_renames(repo, diff->get(), true, ends, *renames);
}

}  // namespace

namespace {

// The staged rows into `out`.
VoidResult read_staged_rows(git_repository* repo, GitStatusSummary& out) {
    // Touches nothing of `out` but `staged`, and that only on success. read_status_changes counts
    // on this, as it runs this while the working tree is being diffed.
    auto rows = staged_rows(repo);
    if (!rows) return unexpected(std::move(rows).error());
    out.staged = std::move(*rows);
    return Ok{};
}

// What the rows of the working tree's diff lack of a status: the paths marked with `git add -N`,
// the unmerged ones and status.showUntrackedFiles.
void complete_unstaged_rows(git_repository* repo, GitStatusSummary& out) {
    // Goes before `known` is built, so that a path it lists is not listed again as unmerged.
    list_intents_in_rows(repo, out.unstaged);
    // Unmerged paths the working-tree diff did not list. They are read from the index's
    // conflict entries (in path order, as a status list would give them) instead of from a
    // second full status scan of the working tree; most of the time there are none.
    git_index* index = nullptr;
    // An index that cannot be opened is no error here: the unmerged paths are simply not added.
    if (git_repository_index(&index, repo) == 0) {
        GitIndex index_owned(index);
        git_index_conflict_iterator* it = nullptr;
        if (git_index_has_conflicts(index) && git_index_conflict_iterator_new(&it, index) == 0) {
            std::unordered_set<std::string> known;
            for (const auto& row : out.unstaged) known.insert(row.path);
            const git_index_entry *ancestor = nullptr, *ours = nullptr, *theirs = nullptr;
            while (git_index_conflict_next(&ancestor, &ours, &theirs, it) == 0) {
                // Any of the three stages may be absent, and each names the same path. A file
                // added on both sides has no ancestor, so `ours` gives it.
                const git_index_entry* e = ancestor ? ancestor : ours ? ours : theirs;
                if (e == nullptr || e->path == nullptr || !is_valid_utf8(e->path)) continue;
                // Tests and records in one step, so a path already listed, by the diff or by an
                // earlier conflict, gets no second row.
                if (!known.insert(e->path).second) continue;
                out.unstaged.push_back(GitChangedFile{e->path, std::nullopt, GitFileStatus::Conflicted, 0, 0, false});
            }
            git_index_conflict_iterator_free(it);
        }
    }
    // Comes last, so it applies to all the rows gathered above.
    if (!status_lists_untracked(repo)) leave_out_untracked(out.unstaged);
}

}  // namespace

// Fills both lists of the summary, then completes the unstaged one. When both halves fail, the
// staged error is the one returned. If only the working tree's half fails, `out.staged` may
// already be filled.
VoidResult read_status_changes(git_repository* repo, GitStatusSummary& out, const WorkdirDiffOptions& options) {
    // The staged rows are read on this thread while the working tree is diffed on others.
    VoidResult staged = Ok{};
    // The callback captures `staged` and `out` by reference, so neither may be read until this
    // call has returned.
    auto unstaged = workdir_changed_files(repo, options, [&] { staged = read_staged_rows(repo, out); });
    if (!staged) return staged;
    if (!unstaged) return unexpected(std::move(unstaged).error());
    out.unstaged = std::move(*unstaged);
    complete_unstaged_rows(repo, out);
    return Ok{};
}

// The same result from working-tree rows the caller already has: only the staged half is read, and
// the same completion follows.
VoidResult read_status_changes_from(git_repository* repo, GitStatusSummary& out, std::vector<GitChangedFile> unstaged) {
    if (auto staged = read_staged_rows(repo, out); !staged) return staged;
    out.unstaged = std::move(unstaged);
    complete_unstaged_rows(repo, out);
    return Ok{};
}

// A failure comes out as an empty map, just like a tree without changes; read_status_map keeps the
// two apart.
StatusMap collect_status_map(git_repository* repo) {
    auto map = read_status_map(repo);
    if (!map) return {};
    return std::move(*map);
}

// Takes libgit2's status list, corrects the flags of each entry to what git would list, then adds
// the paths the list lacks. Staged renames are paired before any entry is judged, since the two
// ends of a rename are separate entries. Where a later step names a path again, its status
// replaces the earlier one.
Result<StatusMap> read_status_map(git_repository* repo) {
    StatusMap map;
    git_status_options opts = GIT_STATUS_OPTIONS_INIT;
    opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    opts.flags = kStatusMapFlags;
    UnhashedFiles unhashed(repo);
    compare_present_entries(repo);
    git_status_list* list = nullptr;
    if (unhashed.run(nullptr, [&] { return git_status_list_new(&list, repo, &opts); }) != 0)
        return unexpected(from_git_error());
    // The deltas and paths used below point into this list, so it is held until the map is done.
    GitStatusList owned(list);
    git_index* raw_index = nullptr;
    if (git_repository_index(&raw_index, repo) != 0) return unexpected(from_git_error());
    const GitIndex index(raw_index);
    const std::size_t n = git_status_list_entrycount(list);
    // Staged renames are paired as git pairs them (libgit2's own search is not asked for).
    RenameEnds ends;
    for (std::size_t i = 0; i < n; ++i)
        if (const git_diff_delta* d = git_status_byindex(list, i)->head_to_index) add_rename_end(ends, d);
    // Before the pairing, so that a path marked with `git add -N` is not taken for one end of a
    // staged rename.
    leave_intents_out_of(repo, ends);
    auto renames = find_staged_renames(repo, ends);
    if (!renames) return unexpected(std::move(renames).error());
    std::unordered_set<std::string> sources, targets;
    for (const auto& [from, to] : renames->pairs) {
        sources.insert(from);
        targets.insert(to);
    }
    const SubmoduleIgnores submodules = SubmoduleIgnores::of(repo);
    const UntrackedListing untracked = UntrackedListing::of(repo, index.get());
    std::unordered_set<std::string> listed;
    for (std::size_t i = 0; i < n; ++i) {
        const git_status_entry* e = git_status_byindex(list, i);
        const char* path = status_entry_path(e);
        // An exact comparison: only an entry that is ignored and nothing else is skipped. Those
        // that git would list as untracked after all are added further down.
        if (path == nullptr || e->status == GIT_STATUS_IGNORED) continue;
        unsigned flags = e->status;
        // The corrections from here on clear or swap single flags; an entry left with none is not
        // listed at all.
        if ((flags & GIT_STATUS_WT_NEW) && !untracked.lists(path)) flags &= ~GIT_STATUS_WT_NEW;
        // The rename's target stands for this deletion. If an untracked file now lies at the
        // source path, only that flag remains, so the path is Untracked once and not counted as
        // doubled.
        if ((flags & GIT_STATUS_INDEX_DELETED) && sources.contains(path)) flags &= ~GIT_STATUS_INDEX_DELETED;
        // Other flags stay: a rename target since deleted on disk is still Deleted by priority.
        if ((flags & GIT_STATUS_INDEX_NEW) && targets.contains(path))
            flags = (flags & ~GIT_STATUS_INDEX_NEW) | GIT_STATUS_INDEX_RENAMED;
        // A skip-worktree file is meant to be absent from disk, so its absence is no deletion.
        if ((flags & GIT_STATUS_WT_DELETED) && skips_worktree(index.get(), path)) flags &= ~GIT_STATUS_WT_DELETED;
        if ((flags & GIT_STATUS_WT_DELETED) && special_entry_in_workdir(repo, e->index_to_workdir))
            flags = (flags & ~GIT_STATUS_WT_DELETED) | GIT_STATUS_WT_MODIFIED;
        // Hides only the change in the working tree; a newly staged submodule commit keeps its
        // index flags.
        if (submodules.any() && e->index_to_workdir != nullptr && submodules.hides(repo, e->index_to_workdir))
            flags &= ~GIT_STATUS_WT_MODIFIED;
        // Recorded even when the flags were just cleared, so the loop over the submodules below
        // does not bring back one that was hidden here.
        if (submodules.any()) listed.insert(path);
        list_in_status_map(map, path, flags);
    }
    // The list judged submodules by .gitmodules alone: one the configuration makes git list
    // changed is added.
    if (submodules.any()) {
        git_index* index = nullptr;
        if (git_repository_index(&index, repo) != 0) return unexpected(from_git_error());
        const GitIndex held(index);
        for (const auto& path : submodules.paths()) {
            // Stage 0 only: an unmerged submodule has no such entry and is passed over, its
            // conflict being left to the status list.
            const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0);
            if (e == nullptr || e->mode != GIT_FILEMODE_COMMIT || listed.contains(path)) continue;
            if (submodules.shows(repo, path, e->id)) list_in_status_map(map, path, GIT_STATUS_WT_MODIFIED);
        }
    }
    // Folders holding repositories of their own, found from the same list and held to the same
    // untracked setting as the files.
    for (const auto& folder : nested_repositories_in(repo, list))
        if (untracked.lists(folder)) list_in_status_map(map, folder, GIT_STATUS_WT_NEW);
    // Paths the list gave as ignored but git does not ignore. A failure here fails the whole map
    // rather than leaving them out unnoticed.
    auto taken_back = untracked_among_ignored(repo, list);
    if (!taken_back) return unexpected(std::move(taken_back).error());
    for (const auto& path : *taken_back)
        if (untracked.lists(path)) list_in_status_map(map, path, GIT_STATUS_WT_NEW);
    // Runs after the other additions and is given the rename sources as well, so it works on the
    // map as it will be returned.
    list_intents_in_map(repo, map, sources);
    // Set for every pair, whatever status the target ended with, and keyed by the path as the
    // index holds it.
    for (const auto& [from, to] : renames->pairs) map.renamed_from[to] = from;
    return map;
}

}  // namespace lurvik
