/*
 * Finds the old path of a renamed file from a diff's deltas, and separately folds a given old and
 * new path into one delta. The lookup returns a path and leaves joining to the second function,
 * which changes its diff in place. That one steers libgit2's similarity search with a metric that
 * compares paths in place of contents.
 */
#include "git_ops/status/paired_rename.h"

#include <algorithm>
#include <array>

#include "git_ops/repository/git_error.h"
#include "git_ops/status/staged_renames.h"

namespace lurvik {

Result<std::optional<std::string>> rename_source_of(git_repository* repo, git_diff* whole, std::string_view path) {
    const RenameEnds ends = rename_ends(whole);
    // Pairing weighs every deleted and added file: only done when `path` can be one end.
    if (ends.deleted.empty() ||
        std::ranges::none_of(ends.added, [&](const RenameEnd& end) { return end.path == path; }))
        return std::optional<std::string>{};
    // Starts as an empty success, so with pairing switched off the loop below finds nothing and
    // the answer is none, not an error.
    Result<StagedRenames> renames = StagedRenames{};
    if (diff_pairs_renames(repo)) renames = find_renames(repo, ends, diff_rename_limit(repo));
    if (!renames) return unexpected(std::move(renames).error());
    for (const auto& [from, to] : renames->pairs)
        if (to == path) return std::optional<std::string>(from);
    return std::optional<std::string>{};
}

namespace {

// A side's signature is its path: the one pair asked for scores full, anything else nothing.
struct ForcedPair {
    // References suffice because the metric is used only during `git_diff_find_similar`, while the
    // caller's strings are alive.
    const std::string& from;
    const std::string& to;
};

// The string belongs to libgit2 until it calls `free_signature`, which deletes it.
int path_signature(void** out, const git_diff_file* file) {
    *out = new std::string(file->path != nullptr ? file->path : "");
    return 0;
}

}  // namespace

VoidResult pair_as_rename(git_diff* diff, const std::string& from, const std::string& to) {
    ForcedPair pair{from, to};
    git_diff_similarity_metric metric{};
    metric.file_signature = [](void** out, const git_diff_file* file, const char*, void*) {
        return path_signature(out, file);
    };
    metric.buffer_signature = [](void** out, const git_diff_file* file, const char*, size_t, void*) {
        return path_signature(out, file);
    };
    metric.free_signature = [](void* sig, void*) { delete static_cast<std::string*>(sig); };
    metric.similarity = [](int* score, void* a, void* b, void* payload) {
        const auto& p = *static_cast<const ForcedPair*>(payload);
        const auto& x = *static_cast<const std::string*>(a);
        const auto& y = *static_cast<const std::string*>(b);
        *score = (x == p.from && y == p.to) || (x == p.to && y == p.from) ? 100 : 0;
        return 0;
    };
    metric.payload = &pair;
    git_diff_find_options opts = GIT_DIFF_FIND_OPTIONS_INIT;
    opts.flags = GIT_DIFF_FIND_RENAMES;
    // Zero would mean libgit2's default threshold; 1 still turns down a score of 0.
    opts.rename_threshold = 1;
    opts.metric = &metric;
    if (git_diff_find_similar(diff, &opts) != 0) return unexpected(from_git_error());
    return Ok{};
}

}  // namespace lurvik
