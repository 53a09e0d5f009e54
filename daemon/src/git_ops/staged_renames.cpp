/*
 * Pairs the paths deleted from and added to the index into renames, in two passes. The first
 * groups the deleted ends by blob id and gives an added end a free source of the same blob,
 * without reading contents. The second runs a new diff over just the ends still unpaired and lets
 * libgit2 search it with git's similarity metric. The taken flags link the passes: an end used in
 * the first is not offered to the second.
 */
#include "git_ops/staged_renames.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "git_ops/git_error.h"
#include "git_ops/git_similarity.h"
#include "git_ops/staged_diff.h"

namespace lurvik {

namespace {

std::string_view file_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct OidHash {
    std::size_t operator()(const git_oid& id) const {
        std::size_t h = 0;
        for (std::size_t i = 0; i < sizeof(h); ++i) h = (h << 8) | id.id[i];
        return h;
    }
};
struct OidEqual {
    bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b) != 0; }
};

// The executable bit does not matter for pairing: a file made executable while it was renamed
// still counts as the same kind.
bool regular(std::uint32_t mode) { return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE; }

// A submodule's commit is no content to pair by; libgit2's search decides on those.
bool pairable(const RenameEnd& end) { return end.mode != GIT_FILEMODE_COMMIT; }

}  // namespace

void add_rename_end(RenameEnds& ends, const git_diff_delta* d) {
    // Other deltas, such as a modification or a type change, add no end, so their old content
    // can't become a rename's source.
    if (d->status == GIT_DELTA_DELETED && d->old_file.path != nullptr)
        ends.deleted.push_back({d->old_file.path, d->old_file.id, d->old_file.mode});
    else if (d->status == GIT_DELTA_ADDED && d->new_file.path != nullptr)
        ends.added.push_back({d->new_file.path, d->new_file.id, d->new_file.mode});
}

RenameEnds rename_ends(git_diff* head_to_index) {
    RenameEnds ends;
    const std::size_t n = git_diff_num_deltas(head_to_index);
    for (std::size_t i = 0; i < n; ++i) add_rename_end(ends, git_diff_get_delta(head_to_index, i));
    return ends;
}

Result<StagedRenames> find_staged_renames(git_repository* repo, const RenameEnds& ends) {
    StagedRenames out;
    if (ends.deleted.empty() || ends.added.empty()) return out;
    // Indices are pushed in the order of the deleted ends, so when those are in path order, so is
    // each list of sources.
    std::unordered_map<git_oid, std::vector<std::size_t>, OidHash, OidEqual> sources;
    for (std::size_t i = 0; i < ends.deleted.size(); ++i)
        if (pairable(ends.deleted[i])) sources[ends.deleted[i].id].push_back(i);
    std::vector<bool> source_taken(ends.deleted.size()), target_taken(ends.added.size());
    for (std::size_t t = 0; t < ends.added.size(); ++t) {
        const RenameEnd& target = ends.added[t];
        if (!pairable(target)) continue;
        auto found = sources.find(target.id);
        if (found == sources.end()) continue;
        std::optional<std::size_t> best;
        int best_score = 0;
        for (std::size_t s : found->second) {
            const RenameEnd& source = ends.deleted[s];
            if (source_taken[s]) continue;
            // Two regular files may differ in mode; otherwise the modes must match, so a link
            // never pairs with a file holding the same bytes.
            if (!(regular(source.mode) && regular(target.mode)) && source.mode != target.mode) continue;
            // A shared blob scores 1 and a shared file name adds 1. For the target x/s1 with the
            // sources d/s3 and s1, d/s3 scores 1 and is then replaced by s1 with 2.
            const int score = 1 + (file_name(source.path) == file_name(target.path) ? 1 : 0);
            // The strict comparison keeps the earliest source among equals, and 2 can't be beaten,
            // so the search stops there.
            if (score > best_score) {
                best = s;
                best_score = score;
                if (score == 2) break;
            }
        }
        if (!best) continue;
        source_taken[*best] = true;
        target_taken[t] = true;
        out.pairs.emplace_back(ends.deleted[*best].path, target.path);
    }
    // Counted before similar pairs are appended, because readers take the first pairs up to this
    // number as the exact ones.
    out.exact = out.pairs.size();

    // The ends left are searched for similar contents, within git's limit.
    std::vector<std::string> left;
    bool deleted_left = false, added_left = false;
    for (std::size_t i = 0; i < ends.deleted.size(); ++i)
        if (!source_taken[i]) {
            deleted_left = true;
            left.push_back(ends.deleted[i].path);
        }
    for (std::size_t i = 0; i < ends.added.size(); ++i)
        if (!target_taken[i]) {
            added_left = true;
            left.push_back(ends.added[i].path);
        }
    // With both sides fully paired there is no second diff, and the result's similar member stays
    // empty.
    if (left.empty()) return out;
    auto similar = staged_diff(repo, &left);
    if (!similar) return unexpected(std::move(similar).error());
    // With ends on one side only, no rename is possible, so the search is skipped; the diff is
    // still handed back for the rows of those paths.
    if (deleted_left && added_left) {
        const std::unordered_set<std::string> left_set(left.begin(), left.end());
        git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
        find.flags = GIT_DIFF_FIND_RENAMES;
        find.metric = const_cast<git_diff_similarity_metric*>(&git_similarity_metric());
        if (git_diff_find_similar(similar->get(), &find) != 0) git_error_clear();  // none paired then
        const std::size_t n = git_diff_num_deltas(similar->get());
        for (std::size_t i = 0; i < n; ++i) {
            const git_diff_delta* d = git_diff_get_delta(similar->get(), i);
            // A literal path takes what lies below it too: only ends left are paired.
            if (d->status == GIT_DELTA_RENAMED && d->old_file.path != nullptr && d->new_file.path != nullptr &&
                left_set.contains(d->old_file.path) && left_set.contains(d->new_file.path))
                out.pairs.emplace_back(d->old_file.path, d->new_file.path);
        }
    }
    out.similar = std::move(*similar);
    return out;
}

}  // namespace lurvik
