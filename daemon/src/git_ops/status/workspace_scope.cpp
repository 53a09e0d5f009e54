/*
 * Turns repository-wide git answers into the view of one folder: paths are mapped through
 * workspace_path_of, and what it gives no path for is dropped. The rewriting overloads build a
 * fresh container and move it over the caller's. For rows, list_renames_out_as_deletions has to
 * run first, because scoping drops a row by its new path and would lose a rename that left the
 * folder; the map overload handles such renames itself.
 */
#include "git_ops/status/workspace_scope.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text_utf8.h"
#include "git_ops/repository/repo_head.h"

namespace lurvik {

void list_renames_out_as_deletions(git_repository* repo, const WorkspaceInRepo& where,
                                   proto::git::GitStatusSummary& rows) {
    if (where.prefix.empty()) return;
    std::optional<GitTree> tree;
    for (auto& row : rows.staged) {
        // Picks rows whose old path is inside the folder and whose new path is not: with the
        // folder `app`, `app/a` to `lib/a` passes, while `app/a` to `app/b` stays a rename.
        if (!row.old_path || workspace_path_of(where, row.path) || !workspace_path_of(where, *row.old_path)) continue;
        // Read only once a row needs it, then shared by the later rows.
        if (!tree) tree = head_tree(repo);
        std::uint64_t lines = 0;
        git_tree_entry* entry = nullptr;
        if (tree && git_tree_entry_bypath(&entry, tree->get(), row.old_path->c_str()) == 0) {
            const GitTreeEntry owned(entry);
            git_blob* raw = nullptr;
            if (git_blob_lookup(&raw, repo, git_tree_entry_id(entry)) == 0) {
                const GitBlob blob(raw);
                if (!git_blob_is_binary(raw)) {
                    const std::string_view text(static_cast<const char*>(git_blob_rawcontent(raw)),
                                                static_cast<std::size_t>(git_blob_rawsize(raw)));
                    lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
                    // A last line without a newline still counts: "a\nb" has one newline and gives
                    // 2, "a\nb\n" also gives 2, and an empty file gives 0.
                    if (!text.empty() && text.back() != '\n') ++lines;
                }
            }
        }
        // A failed lookup is not an error for the caller: the row is still listed, with 0 lines,
        // as for a binary file.
        git_error_clear();
        // The path stays repository-relative here, since scope_to_workspace maps it later.
        row =
            proto::git::GitChangedFile{*row.old_path, std::nullopt, proto::git::GitFileStatus::Deleted, 0, lines, true};
    }
}

void scope_to_workspace(const WorkspaceInRepo& where, proto::git::GitStatusSummary& rows) {
    if (where.prefix.empty()) return;
    for (auto* list : {&rows.staged, &rows.unstaged}) {
        std::vector<proto::git::GitChangedFile> kept;
        for (auto& row : *list) {
            auto path = workspace_path_of(where, row.path);
            if (!path) continue;
            row.path = std::move(*path);
            // An old path outside the folder maps to nothing, which clears the field while the row
            // keeps its status.
            if (row.old_path) row.old_path = workspace_path_of(where, *row.old_path);
            kept.push_back(std::move(row));
        }
        *list = std::move(kept);
    }
}

void scope_to_workspace(const WorkspaceInRepo& where, StatusMap& map) {
    if (where.prefix.empty()) return;
    StatusMap scoped;
    for (auto& [path, status] : map)
        if (auto inside = workspace_path_of(where, path)) scoped.emplace(std::move(*inside), status);
    for (auto& [path, entries] : map.listed_apart)
        if (auto inside = workspace_path_of(where, path)) scoped.listed_apart.emplace(std::move(*inside), entries);
    // A rename out of the folder: its file deleted, as the rows list it (beside an untracked file
    // there, listed apart from it).
    for (const auto& [to, from] : map.renamed_from) {
        // A rename that ends inside needs no deletion added here.
        if (workspace_path_of(where, to)) continue;
        auto old = workspace_path_of(where, from);
        if (!old) continue;
        // A path that is not valid UTF-8 does not become a map key; it is only counted in
        // listed_apart.
        if (!is_valid_utf8(*old)) {
            ++scoped.listed_apart[*old];
            continue;
        }
        // emplace leaves an existing entry alone, so an untracked file now at the old path keeps
        // its status and the deletion is counted apart.
        auto [at, fresh] = scoped.emplace(*old, proto::git::GitFileStatus::Deleted);
        if (!fresh && at->second == proto::git::GitFileStatus::Untracked) ++scoped.listed_apart[*old];
    }
    map = std::move(scoped);
}

void scope_to_workspace(const WorkspaceInRepo& where, ReviewChanges& changes) {
    if (where.prefix.empty()) return;
    ReviewChanges kept;
    for (auto& change : changes) {
        auto path = workspace_path_of(where, change.path);
        if (!path) continue;
        change.path = std::move(*path);
        kept.push_back(std::move(change));
    }
    changes = std::move(kept);
}

}  // namespace lurvik
