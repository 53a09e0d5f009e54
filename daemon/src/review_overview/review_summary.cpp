/*
 * Turns changes and marks into the numbers of a review, without touching git or the store. Each
 * change is matched with the marks for its own path, which decides its state, and its numbers then
 * go into the sums of its module and of the whole overview. Modules are finished after the last
 * file, because their risk flags depend on the summed churn. The map of unreviewed hunks uses the
 * same count as the overview, so the two agree.
 */
#include "review_overview/review_summary.h"

#include <algorithm>
#include <map>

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

// What a module gathers while the files go by. It keeps the files themselves because the risk
// flags are worked out from their paths and statuses at the end.
struct ModAccum {
    std::vector<GitChangedFile> files;
    std::uint64_t reviewed_file_count = 0;
    std::uint64_t hunk_count = 0;
    std::uint64_t reviewed_hunk_count = 0;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    bool unknown = false;  // a file's content is not present: the sums are not the module's
};

// How many of the change's hunks the marks hold.
std::uint64_t reviewed_hunk_count(const ReviewChange& change, const ReviewMarks& marks) {
    const auto it = marks.find(change.path);
    if (it == marks.end()) return 0;
    std::uint64_t n = 0;
    // Goes through the hunks, not the marks: a stored hash that matches no current hunk adds
    // nothing, so the result can't exceed the number of hunks.
    for (const auto& h : change.hunk_hashes) n += it->second.contains(h) ? 1 : 0;
    return n;
}

}  // namespace

// Keeps at most the first two directories: README.md gives (root), src/main.rs gives src, and both
// web/app/a.ts and web/app/x/b.ts give web/app.
std::string derive_module_path(std::string_view path) {
    const std::size_t first = path.find('/');
    if (first == std::string_view::npos) return "(root)";
    const std::size_t second = path.find('/', first + 1);
    if (second == std::string_view::npos) return std::string(path.substr(0, first));
    return std::string(path.substr(0, second));
}

// The first rule that fits wins, so the order of the checks matters: tests/logo.png is Tests, not
// Assets, and docs/setup.json is Docs, not Config.
FileCategory classify_file_category(std::string_view path) {
    // The patterns below must be written in lower case to match.
    const std::string p = unicode_lower(path);
    // "/tests/" needs a slash in front, so a tests directory at the top is caught by the prefix
    // check instead.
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

std::vector<RiskFlag> aggregate_risk_flags(const std::vector<GitChangedFile>& files, std::uint64_t additions,
                                           std::uint64_t deletions) {
    // One slot per flag, indexed by the enum's value, so the values must stay within 0 to 4; a
    // further flag needs a larger array and a longer loop below. Slots also keep a flag raised by
    // several files from being listed twice.
    bool flags[5] = {};
    if (additions + deletions >= 300) flags[static_cast<int>(RiskFlag::HighChurn)] = true;
    for (const auto& f : files) {
        const std::string p = unicode_lower(f.path);
        if (f.status == GitFileStatus::Deleted) flags[static_cast<int>(RiskFlag::DeletedFiles)] = true;
        if (f.status == GitFileStatus::Untracked) flags[static_cast<int>(RiskFlag::NewUntracked)] = true;
        if (contains_any(p, {"auth", "security", "token", "secret", "crypto", "permission"}))
            flags[static_cast<int>(RiskFlag::SecurityOrAuth)] = true;
        // Differs from the endings in classify_file_category: .config.ts and .config.js count
        // here, while .ini and .env do not.
        if (ends_with_any(p, {".toml", ".json", ".yaml", ".yml", ".lock", ".config.ts", ".config.js"}) ||
            contains_any(p, {"dockerfile", "makefile"}))
            flags[static_cast<int>(RiskFlag::ConfigOrBuild)] = true;
    }
    std::vector<RiskFlag> out;
    for (int i = 0; i < 5; ++i)
        if (flags[i]) out.push_back(static_cast<RiskFlag>(i));
    return out;
}

ReviewOverview summarize_review(std::string_view baseline, const ReviewChanges& changes, const ReviewMarks& marks) {
    ReviewOverview overview;
    overview.baseline_ref = std::string(baseline);
    // An ordered map, which is what makes the modules come out ascending by path.
    std::map<std::string, ModAccum> modules;
    for (const auto& change : changes) {
        ReviewFileEntry entry;
        entry.path = change.path;
        entry.module_path = derive_module_path(change.path);
        entry.category = classify_file_category(change.path);
        entry.status = change.status;
        entry.staged = change.staged;
        entry.additions = change.additions;
        entry.deletions = change.deletions;
        // Unknown is kept apart from 0: when the content is not present, the entry shows no line
        // counts at all.
        if (change.not_present) entry.additions = entry.deletions = std::nullopt;
        entry.not_present = change.not_present;
        entry.total_hunks = change.hunk_hashes.size();
        entry.reviewed_hunks = reviewed_hunk_count(change, marks);
        // Without the check for at least one hunk, 0 >= 0 would make a file without hunks
        // reviewed.
        if (entry.total_hunks >= 1 && entry.reviewed_hunks >= entry.total_hunks)
            entry.review_state = ReviewStatus::Reviewed;
        else if (entry.reviewed_hunks >= 1) entry.review_state = ReviewStatus::PartiallyReviewed;
        else entry.review_state = ReviewStatus::Unreviewed;
        entry.modified_ms = change.modified_ms;
        entry.hunk_hashes = change.hunk_hashes;

        ModAccum& mod = modules[entry.module_path];
        mod.files.push_back(GitChangedFile{change.path, std::nullopt, change.status, entry.additions, entry.deletions,
                                           change.staged, change.not_present});
        const bool done = entry.review_state == ReviewStatus::Reviewed;
        mod.reviewed_file_count += done ? 1 : 0;
        mod.hunk_count += entry.total_hunks;
        mod.reviewed_hunk_count += entry.reviewed_hunks;
        // Adds the plain numbers of the change, because those in the entry may have been cleared
        // above.
        mod.additions += change.additions;
        mod.deletions += change.deletions;
        mod.unknown = mod.unknown || change.not_present.has_value();

        overview.reviewed_files += done ? 1 : 0;
        overview.total_hunks += entry.total_hunks;
        overview.reviewed_hunks += entry.reviewed_hunks;
        // The dereference needs a value, so an unknown total may be cleared only after the loop.
        overview.total_additions = *overview.total_additions + change.additions;
        overview.total_deletions = *overview.total_deletions + change.deletions;
        // Comes last because the move leaves the entry unfit for the reads above.
        overview.files.push_back(std::move(entry));
    }
    // A sum over a file whose lines are unknown is unknown.
    if (std::ranges::any_of(changes, [](const auto& c) { return c.not_present.has_value(); }))
        overview.total_additions = overview.total_deletions = std::nullopt;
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
        if (mod.unknown) m.additions = m.deletions = std::nullopt;
        // Takes the plain sums, since the optional ones may just have been cleared.
        m.risk_flags = aggregate_risk_flags(mod.files, mod.additions, mod.deletions);
        overview.modules.push_back(std::move(m));
    }
    return overview;
}

std::unordered_map<std::string, std::uint64_t> unreviewed_hunk_map(const ReviewChanges& changes,
                                                                   const ReviewMarks& marks) {
    std::unordered_map<std::string, std::uint64_t> out;
    for (const auto& change : changes) {
        const std::uint64_t total = change.hunk_hashes.size();
        const std::uint64_t reviewed = reviewed_hunk_count(change, marks);
        // With 3 hunks and 1 marked the file gets 2. With none left, or no hunks at all, it gets
        // no entry.
        if (reviewed < total) out[change.path] = total - reviewed;
    }
    return out;
}

}  // namespace lurvik
