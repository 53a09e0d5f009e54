/*
 * Reports, by file and by module, how much of a change against a baseline has been marked
 * reviewed. `collect_review_changes` reads git and the disk into plain entries that carry hunk
 * hashes; `summarize_review` joins these with the store's marks and touches neither. The hashes
 * are the link between the two halves: a hunk counts as reviewed when its hash is among the marks
 * for its path. Marking must come before the summary, which reads the marks back from the store,
 * and both work on the same collected changes.
 */
#include "git_ops/review_overview.h"

#include <sys/stat.h>

#include <map>
#include <unordered_set>

#include "git_ops/git_error.h"
#include "git_ops/git_ops.h"
#include "git_ops/git_repo.h"
#include "review/review_store.h"
#include "fs_ops/safe_path.h"
#include "base/text_utf8.h"

namespace lurvik {

using proto::git::GitChangedFile;
using proto::git::GitFileStatus;
using proto::review::FileCategory;
using proto::review::ModuleImpact;
using proto::review::ReviewFileEntry;
using proto::review::ReviewOverview;
using proto::review::ReviewStatus;
using proto::review::RiskFlag;

namespace {

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> suffixes) {
    for (auto suf : suffixes)
        if (s.ends_with(suf)) return true;
    return false;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
    for (auto part : parts)
        if (s.find(part) != std::string_view::npos) return true;
    return false;
}

// Running totals of one module. The files are kept as well, because the risk flags are worked out
// from their paths and statuses once the module is complete.
struct ModAccum {
    std::vector<GitChangedFile> files;
    std::uint64_t reviewed_file_count = 0;
    std::uint64_t hunk_count = 0;
    std::uint64_t reviewed_hunk_count = 0;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
};

// Gives milliseconds since the epoch, and 0 where there is no usable time: a path that does not
// resolve (a deleted file, for one), a failed `stat`, or a time before 1970. For example, 5 s and
// 250,000,000 ns give 5250.
std::int64_t modified_ms(const std::filesystem::path& root, const std::string& path) {
    auto resolved = resolve_safe_path(root, path, true);
    if (!resolved) return 0;
    struct stat st {};
    if (::stat(resolved->c_str(), &st) != 0) return 0;
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

// Read from the deltas alone: only the paths are needed, not the line counts.
VoidResult read_staged_paths(git_repository* repo, std::unordered_set<std::string>& out) {
    // Without a HEAD tree, as before the first commit, null stands for an empty tree and the whole
    // index counts as staged.
    auto tree = head_tree(repo);
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.flags &= ~static_cast<std::uint32_t>(GIT_DIFF_INCLUDE_UNTRACKED);
    git_diff* diff = nullptr;
    if (git_diff_tree_to_index(&diff, repo, tree ? tree->get() : nullptr, nullptr, &opts) != 0)
        return unexpected(from_git_error());
    GitDiff owned(diff);
    git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
    // Pairing a deletion with a similar addition leaves one delta, so a staged rename is listed
    // under its new path. The result is ignored: if pairing fails, the unpaired deltas are still
    // usable.
    find.flags = GIT_DIFF_FIND_RENAMES;
    (void)git_diff_find_similar(diff, &find);
    const std::size_t n = git_diff_num_deltas(diff);
    for (std::size_t i = 0; i < n; ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff, i);
        // The new side is preferred, with the old side as the fallback, in the same order as
        // `collect_review_changes` names its entries; otherwise its lookup in this set would miss.
        // An undecodable pair adds an empty string, which matches no entry there.
        auto p = decode_delta_path(d->new_file.path);
        if (!p) p = decode_delta_path(d->old_file.path);
        out.insert(p.value_or(std::string()));
    }
    return Ok{};
}


// Groups by the first two folders at most: "a.txt" gives "(root)", "src/a.cpp" gives "src", and
// both "src/git/a.cpp" and "src/git/x/b.cpp" give "src/git".
std::string derive_module_path(std::string_view path) {
    const std::size_t first = path.find('/');
    if (first == std::string_view::npos) return "(root)";
    const std::size_t second = path.find('/', first + 1);
    if (second == std::string_view::npos) return std::string(path.substr(0, first));
    return std::string(path.substr(0, second));
}

// The first match wins, so the order of the tests matters: "tests/data.json" is Tests and not
// Config, and "docs/logo.png" is Docs and not Assets. Matching ignores case because the path is
// lowered first.
FileCategory classify_file_category(std::string_view path) {
    const std::string p = unicode_lower(path);
    if (contains_any(p, {"/tests/", ".test.", ".spec."}) || p.starts_with("tests/") ||
        ends_with_any(p, {"_test.rs", "_test.py", "test.swift"}))
        return FileCategory::Tests;
    if (ends_with_any(p, {".md", ".mdx"}) || p.starts_with("docs/")) return FileCategory::Docs;
    if (ends_with_any(p, {".png", ".jpg", ".jpeg", ".webp", ".svg", ".ico", ".icns"})) return FileCategory::Assets;
    if (ends_with_any(p, {".toml", ".json", ".yaml", ".yml", ".lock", ".ini", ".env"}) ||
        contains_any(p, {"dockerfile", "makefile"}))
        return FileCategory::Config;
    return FileCategory::CoreCode;
}

// The totals are passed in rather than summed from `files`, so the caller must give those of the
// same set of files.
std::vector<RiskFlag> aggregate_risk_flags(const std::vector<GitChangedFile>& files, std::uint64_t additions,
                                           std::uint64_t deletions) {
    // Indexed by the value of `RiskFlag`: a new enumerator with a value of 5 or more needs a
    // larger array and a longer loop below. Each flag comes out once at most, in the enum's order,
    // however many files raise it.
    bool flags[5] = {};
    // Added and deleted lines count together and the limit is included: 200 added and 100 deleted
    // raise the flag.
    if (additions + deletions >= 300) flags[static_cast<int>(RiskFlag::HighChurn)] = true;
    for (const auto& f : files) {
        const std::string p = unicode_lower(f.path);
        if (f.status == GitFileStatus::Deleted) flags[static_cast<int>(RiskFlag::DeletedFiles)] = true;
        if (f.status == GitFileStatus::Untracked) flags[static_cast<int>(RiskFlag::NewUntracked)] = true;
        if (contains_any(p, {"auth", "security", "token", "secret", "crypto", "permission"}))
            flags[static_cast<int>(RiskFlag::SecurityOrAuth)] = true;
        // This list is separate from the one in `classify_file_category`: "app.config.ts" raises
        // the flag here though its category is CoreCode. A change to one list does not carry over
        // to the other.
        if (ends_with_any(p, {".toml", ".json", ".yaml", ".yml", ".lock", ".config.ts", ".config.js"}) ||
            contains_any(p, {"dockerfile", "makefile"}))
            flags[static_cast<int>(RiskFlag::ConfigOrBuild)] = true;
    }
    std::vector<RiskFlag> out;
    for (int i = 0; i < 5; ++i)
        if (flags[i]) out.push_back(static_cast<RiskFlag>(i));
    return out;
}

// Takes one diff from the baseline tree to the work tree, indexes its deltas by path, then makes
// one change of each delta with a decodable path. Any failure while hunks are read fails the whole
// call, so a partial list is not returned.
Result<ReviewChanges> collect_review_changes(git_repository* repo, const std::filesystem::path& root,
                                             std::string_view baseline, const ReviewScope* scope) {
    if (scope && scope->paths && scope->paths->empty()) return ReviewChanges{};  // an empty pathspec matches all
    auto resolved = resolve_baseline_tree(repo, baseline);
    if (!resolved) return unexpected(std::move(resolved).error());
    const auto& tree = *resolved;
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.context_lines = 3;
    // Untracked folders are entered so that their files are listed one by one, and their content
    // is asked for so that they have hunks to mark.
    opts.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    std::vector<char*> specs;
    if (scope && scope->paths) {
        // libgit2 wants mutable pointers. They borrow the strings in `scope->paths`, so those must
        // stay unchanged while the diff is made.
        for (const auto& p : *scope->paths) specs.push_back(const_cast<char*>(p.c_str()));
        opts.pathspec = {specs.data(), specs.size()};
    }
    git_diff* raw_diff = nullptr;
    if (git_diff_tree_to_workdir_with_index(&raw_diff, repo, tree ? tree->get() : nullptr, &opts) != 0)
        return unexpected(from_git_error());
    GitDiff diff(raw_diff);

    std::unordered_set<std::string> staged_here;
    // A scoped call must bring its own staged paths; they are read from the repository only when
    // there is no scope.
    if (!scope) {
        if (auto read = read_staged_paths(repo, staged_here); !read) return unexpected(std::move(read).error());
    }
    const auto* staged = scope ? &scope->staged : &staged_here;

    // Which deltas name each path (new side, and old side when it differs): a file's
    // hunks are found here instead of by scanning every delta for every file.
    const std::size_t num_deltas = git_diff_num_deltas(raw_diff);
    std::unordered_map<std::string, std::vector<std::size_t>> deltas_by_path;
    deltas_by_path.reserve(num_deltas * 2);
    std::vector<std::string> entry_paths(num_deltas);
    for (std::size_t i = 0; i < num_deltas; ++i) {
        const git_diff_delta* d = git_diff_get_delta(raw_diff, i);
        auto new_side = decode_delta_path(d->new_file.path);
        auto old_side = decode_delta_path(d->old_file.path);
        if (new_side) deltas_by_path[*new_side].push_back(i);
        // The comparison keeps a delta with the same path on both sides from being listed twice,
        // which would append its hunks twice.
        if (old_side && old_side != new_side) deltas_by_path[*old_side].push_back(i);
        entry_paths[i] = new_side ? *new_side : old_side.value_or(std::string());
    }

    // Hunk identities do not depend on marks; they are applied by the summary.
    const ReviewedSet no_marks;
    // Hunks are gathered once per path from all deltas naming it, so two deltas with the same path
    // share one result.
    std::unordered_map<std::string, ExtractedHunks> hunks_by_path;
    ReviewChanges out;
    out.reserve(num_deltas);
    for (std::size_t i = 0; i < num_deltas; ++i) {
        const std::string& path = entry_paths[i];
        if (path.empty()) continue;
        const git_diff_delta* d = git_diff_get_delta(raw_diff, i);
        const GitFileStatus status = status_from_delta(d->status);

        auto cached = hunks_by_path.find(path);
        if (cached == hunks_by_path.end()) {
            ExtractedHunks extracted;
            for (std::size_t j : deltas_by_path[path]) {
                if (auto r = append_delta_hunks(raw_diff, j, path, no_marks, extracted); !r)
                    return unexpected(std::move(r).error());
                // Once a delta shows the file as binary, no further hunks are gathered for it.
                if (extracted.is_binary) break;
            }
            cached = hunks_by_path.emplace(path, std::move(extracted)).first;
        }
        const ExtractedHunks& file = cached->second;
        std::vector<proto::git::DiffHunk> synthesized;
        // An untracked text file for which the diff gave no hunks gets one made from its content
        // on disk, so that it too can have a hash to mark.
        if (file.hunks.empty() && !file.is_binary && status == GitFileStatus::Untracked) {
            auto [text, binary] = read_workdir_text(root, path);
            if (!binary) synthesized = synthesize_untracked_hunk(path, text, no_marks);
        }
        ReviewChange change;
        change.path = path;
        change.status = status;
        change.staged = staged->contains(path);
        change.modified_ms = modified_ms(root, path);
        const auto& hunks = synthesized.empty() ? file.hunks : synthesized;
        for (const auto& h : hunks) {
            change.hunk_hashes.push_back(h.hunk_hash);
            change.additions += h.additions;
            change.deletions += h.deletions;
        }
        // A binary or deleted file without hunks gets one hash made from its path and status name.
        // It then counts as one hunk with no added or deleted lines and can be marked; with no
        // hash it would stay Unreviewed. Since the status is part of the hash, a mark on a
        // modified binary does not cover its later deletion.
        if (hunks.empty() && (file.is_binary || status == GitFileStatus::Deleted))
            change.hunk_hashes.push_back(compute_hunk_hash(path, status_name(status)));
        out.push_back(std::move(change));
    }
    return out;
}

ReviewOverview summarize_review(std::string_view baseline, const ReviewChanges& changes, const ReviewMarks& marks) {
    ReviewOverview overview;
    overview.baseline_ref = std::string(baseline);
    const ReviewedSet no_marks;
    // An ordered map, so the modules in the overview come out sorted by path, while the files keep
    // the order of `changes`.
    std::map<std::string, ModAccum> modules;
    for (const auto& change : changes) {
        const auto marks_it = marks.find(change.path);
        const ReviewedSet& reviewed = marks_it == marks.end() ? no_marks : marks_it->second;
        ReviewFileEntry entry;
        entry.path = change.path;
        entry.module_path = derive_module_path(change.path);
        entry.category = classify_file_category(change.path);
        entry.status = change.status;
        entry.staged = change.staged;
        entry.additions = change.additions;
        entry.deletions = change.deletions;
        entry.total_hunks = change.hunk_hashes.size();
        // Counts the change's own hashes found among the marks, not the marks. Marks for hunks
        // that no longer exist add nothing, and the count cannot pass the total: with three hunks,
        // and marks for two of them and for an old one, it is 2 of 3, PartiallyReviewed.
        for (const auto& h : change.hunk_hashes) entry.reviewed_hunks += reviewed.contains(h) ? 1 : 0;
        // The test for at least one hunk matters: a change without hashes has 0 of 0 and would
        // otherwise pass as Reviewed.
        if (entry.total_hunks >= 1 && entry.reviewed_hunks >= entry.total_hunks)
            entry.review_state = ReviewStatus::Reviewed;
        else if (entry.reviewed_hunks >= 1)
            entry.review_state = ReviewStatus::PartiallyReviewed;
        else
            entry.review_state = ReviewStatus::Unreviewed;
        entry.modified_ms = change.modified_ms;
        entry.hunk_hashes = change.hunk_hashes;

        ModAccum& mod = modules[entry.module_path];
        mod.files.push_back(
            GitChangedFile{change.path, std::nullopt, change.status, change.additions, change.deletions, change.staged});
        const bool done = entry.review_state == ReviewStatus::Reviewed;
        mod.reviewed_file_count += done ? 1 : 0;
        mod.hunk_count += entry.total_hunks;
        mod.reviewed_hunk_count += entry.reviewed_hunks;
        mod.additions += change.additions;
        mod.deletions += change.deletions;

        overview.reviewed_files += done ? 1 : 0;
        overview.total_hunks += entry.total_hunks;
        overview.reviewed_hunks += entry.reviewed_hunks;
        overview.total_additions += change.additions;
        overview.total_deletions += change.deletions;
        // Moved last, because the module and overview totals above still read the entry.
        overview.files.push_back(std::move(entry));
    }
    overview.total_files = overview.files.size();
    for (auto& [key, mod] : modules) {
        ModuleImpact m;
        m.module_path = key;
        m.file_count = mod.files.size();
        m.reviewed_file_count = mod.reviewed_file_count;
        m.hunk_count = mod.hunk_count;
        m.reviewed_hunk_count = mod.reviewed_hunk_count;
        m.additions = mod.additions;
        m.deletions = mod.deletions;
        // The flags look at the module's totals, so small files add up: two files with 150 changed
        // lines each reach the limit of 300 together.
        m.risk_flags = aggregate_risk_flags(mod.files, mod.additions, mod.deletions);
        overview.modules.push_back(std::move(m));
    }
    return overview;
}

// Reads the marks afresh from the store on each call, so marks written just before are counted.
Result<ReviewOverview> review_overview_of(const ReviewStore& store, std::string_view workspace_id,
                                          std::string_view baseline, const ReviewChanges& changes) {
    auto marks = store.reviewed_hashes_for_workspace(workspace_id, baseline);
    if (!marks) return unexpected(std::move(marks).error());
    return summarize_review(baseline, changes, *marks);
}

Result<ReviewOverview> compute_review_overview(const ReviewStore& store, std::string_view workspace_id,
                                               const std::filesystem::path& root, std::string_view baseline) {
    auto opened = discover_repo(root);
    // A root where no repository is found gives an empty overview with zero totals, not an error,
    // and the store is not asked.
    if (!opened) return summarize_review(baseline, {}, {});
    auto changes = collect_review_changes(opened->get(), root, baseline);
    if (!changes) return unexpected(std::move(changes).error());
    return review_overview_of(store, workspace_id, baseline, *changes);
}

Result<ReviewOverview> mark_reviewed_in(ReviewStore& store, std::string_view workspace_id,
                                        const ReviewChanges& changes, const proto::review::MarkReviewedReq& req) {
    // Answered from the changes given: the store calls it with its lock held.
    const auto resolver = [&](const std::string& file_path) -> std::vector<std::string> {
        // A path that is not among the changes gives no hashes.
        for (const auto& c : changes)
            if (c.path == file_path) return c.hunk_hashes;
        return {};
    };
    // A failure to write the marks ends the call before any overview is made.
    if (auto r = store.apply_mark_reviewed(workspace_id, req, resolver); !r) return unexpected(std::move(r).error());
    return review_overview_of(store, workspace_id, req.baseline_ref, changes);
}

// Collects the changes itself, then hands over to `mark_reviewed_in`. Without a repository the
// request still goes to the store, with no changes to take hashes from, and the overview comes
// back without files.
Result<ReviewOverview> mark_reviewed_and_recompute(ReviewStore& store, std::string_view workspace_id,
                                                   const std::filesystem::path& root,
                                                   const proto::review::MarkReviewedReq& req) {
    auto opened = discover_repo(root);
    ReviewChanges changes;
    if (opened) {
        auto collected = collect_review_changes(opened->get(), root, req.baseline_ref);
        if (!collected) return unexpected(std::move(collected).error());
        changes = std::move(*collected);
    }
    return mark_reviewed_in(store, workspace_id, changes, req);
}

// Holds only files with hunks left to review, mapped to how many: 5 hunks with 2 reviewed give 3.
// A file missing from the map is fully reviewed, has no hunks or is not in the overview.
std::unordered_map<std::string, std::uint64_t> unreviewed_hunk_map(const ReviewOverview& overview) {
    std::unordered_map<std::string, std::uint64_t> out;
    for (const auto& f : overview.files)
        if (f.reviewed_hunks < f.total_hunks) out[f.path] = f.total_hunks - f.reviewed_hunks;
    return out;
}

// Compares against HEAD whatever baseline other calls use. A failure also gives an empty map, so
// callers cannot tell it from having nothing left to review.
std::unordered_map<std::string, std::uint64_t> unreviewed_hunk_map(const ReviewStore& store,
                                                                   std::string_view workspace_id,
                                                                   const std::filesystem::path& root) {
    auto overview = compute_review_overview(store, workspace_id, root, "HEAD");
    if (!overview) return {};
    return unreviewed_hunk_map(*overview);
}

}  // namespace lurvik
