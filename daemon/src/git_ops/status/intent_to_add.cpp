#include "git_ops/status/intent_to_add.h"

#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/text_utf8.h"
#include "git_ops/diff/big_files.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/promised_objects.h"
#include "git_ops/repository/repo_head.h"
#include "git_ops/status/staged_renames.h"

namespace lurvik {

using proto::git::GitChangedFile;
using proto::git::GitFileStatus;

namespace {

bool is_intent(const git_index_entry* e) { return (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0; }

// What the working tree holds at `path`, not followed if a link; none when nothing is there.
std::optional<struct stat> in_workdir(git_repository* repo, const std::string& path) {
    const char* workdir = git_repository_workdir(repo);
    struct stat st {};
    if (workdir == nullptr || ::lstat((std::filesystem::path(workdir) / path).c_str(), &st) != 0) return std::nullopt;
    return st;
}

// The moves git pairs by likeness among the files exact contents left unpaired, as it pairs
// renames. The marked files' contents are stored for the search in an object store held in memory,
// of the repository opened apart: nothing is written to the repository.
std::vector<std::pair<std::string, std::string>> similar_moves(git_repository* repo, git_index* index,
                                                               const std::vector<std::string>& gone,
                                                               const std::vector<std::string>& marked) {
    if (gone.empty() || marked.empty()) return {};
    git_repository* raw = nullptr;
    if (git_repository_open(&raw, git_repository_path(repo)) != 0) {
        git_error_clear();
        return {};
    }
    const GitRepo apart(raw);
    read_promised_objects(raw);
    git_odb* odb = nullptr;
    git_odb_backend* memory = nullptr;
    if (git_repository_odb(&odb, raw) != 0 || git_mempack_new(&memory) != 0 ||
        git_odb_add_backend(odb, memory, /*priority=*/1000) != 0) {
        git_odb_free(odb);
        git_error_clear();
        return {};
    }
    git_odb_free(odb);
    RenameEnds ends;
    for (const auto& p : gone) {
        const git_index_entry* e = git_index_get_bypath(index, p.c_str(), 0);
        if (e != nullptr && (e->mode == GIT_FILEMODE_BLOB || e->mode == GIT_FILEMODE_BLOB_EXECUTABLE))
            ends.deleted.push_back({p, e->id, e->mode});
    }
    for (const auto& p : marked) {
        auto st = in_workdir(repo, p);
        if (!st || !S_ISREG(st->st_mode)) continue;
        git_oid id;
        // Read through the clean filters, as git compares it.
        if (git_blob_create_from_workdir(&id, raw, p.c_str()) != 0) {
            git_error_clear();
            continue;
        }
        ends.added.push_back(
            {p, id,
             static_cast<std::uint32_t>((st->st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB)});
    }
    if (ends.deleted.empty() || ends.added.empty()) return {};
    auto renames = find_staged_renames(raw, ends);
    if (!renames) return {};
    return std::move(renames->pairs);
}

// (old path, new path) for each tracked file in `gone` (deleted from the working tree) whose
// content the file of a path in `marked` holds: the moves git pairs as renames. Each side is
// paired once, in `gone`'s order.
std::vector<std::pair<std::string, std::string>> moves_onto(git_repository* repo, git_index* index,
                                                            const std::vector<std::string>& gone,
                                                            const std::vector<std::string>& marked) {
    std::vector<std::pair<std::string, std::string>> out;
    if (gone.empty() || marked.empty() || !status_pairs_renames(repo)) return out;
    // Blob id, with 'l' before it for a link's, to the marked path holding it: a link pairs with a
    // link alone.
    std::unordered_map<std::string, std::string> by_content;
    for (const auto& p : marked) {
        auto st = in_workdir(repo, p);
        if (!st || !(S_ISREG(st->st_mode) || S_ISLNK(st->st_mode))) continue;
        git_oid id;
        if (S_ISLNK(st->st_mode)) {
            std::string target(4096, '\0');
            const ssize_t n = ::readlink((std::filesystem::path(git_repository_workdir(repo)) / p).c_str(),
                                         target.data(), target.size());
            if (n < 0 || static_cast<std::size_t>(n) >= target.size() ||
                git_odb_hash(&id, target.data(), static_cast<std::size_t>(n), GIT_OBJECT_BLOB) != 0) {
                git_error_clear();
                continue;
            }
            by_content.emplace("l" + oid_hex(&id), p);
            continue;
        }
        if (git_repository_hashfile(&id, repo, p.c_str(), GIT_OBJECT_BLOB, nullptr) != 0) {
            git_error_clear();
            continue;
        }
        by_content.emplace(oid_hex(&id), p);
    }
    std::vector<std::string> gone_left;
    for (const auto& p : gone) {
        const git_index_entry* e = git_index_get_bypath(index, p.c_str(), 0);
        // A marked path gone again holds the empty blob, which git pairs as any other.
        if (e == nullptr || e->mode == GIT_FILEMODE_COMMIT) continue;
        auto it = by_content.find((e->mode == GIT_FILEMODE_LINK ? "l" : "") + oid_hex(&e->id));
        if (it == by_content.end()) {
            gone_left.push_back(p);
            continue;
        }
        out.emplace_back(p, it->second);
        by_content.erase(it);
    }
    std::vector<std::string> marked_left;
    for (const auto& [content, path] : by_content) marked_left.push_back(path);
    std::sort(marked_left.begin(), marked_left.end());
    for (auto& pair : similar_moves(repo, index, gone_left, marked_left)) out.push_back(std::move(pair));
    return out;
}

// The lines a move onto a marked path adds and deletes: the file's last stored content against what
// the marked path now holds (none for a link, or a side too big or not read).
std::pair<std::size_t, std::size_t> move_line_counts(git_repository* repo, git_index* index, const std::string& from,
                                                     const std::string& to) {
    const git_index_entry* e = git_index_get_bypath(index, from.c_str(), 0);
    auto st = in_workdir(repo, to);
    if (e == nullptr || e->mode == GIT_FILEMODE_LINK || !st || !S_ISREG(st->st_mode)) return {0, 0};
    const std::uint64_t threshold = big_file_threshold(repo);
    auto file = read_working_file(std::filesystem::path(git_repository_workdir(repo)) / to, threshold);
    auto size = stored_blob_size(repo, &e->id);
    if (file.kind != WorkingFile::Kind::Bytes || !size || *size > threshold) {
        git_error_clear();
        return {0, 0};
    }
    git_blob* raw = nullptr;
    if (git_blob_lookup(&raw, repo, &e->id) != 0) {
        git_error_clear();
        return {0, 0};
    }
    const GitBlob blob(raw);
    git_patch* patch = nullptr;
    if (git_patch_from_blob_and_buffer(&patch, raw, from.c_str(), file.bytes.data(), file.bytes.size(), to.c_str(),
                                       nullptr) != 0) {
        git_error_clear();
        return {0, 0};
    }
    const GitPatch owned(patch);
    std::size_t context = 0, additions = 0, deletions = 0;
    if (git_patch_line_stats(&context, &additions, &deletions, patch) != 0) {
        git_error_clear();
        return {0, 0};
    }
    return {additions, deletions};
}

std::optional<GitIndex> loaded_index(git_repository* repo) {
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repo) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    return GitIndex(raw);
}

}  // namespace

bool has_intent_to_add(git_index* index) {
    const std::size_t n = git_index_entrycount(index);
    for (std::size_t i = 0; i < n; ++i)
        if (is_intent(git_index_get_byindex(index, i))) return true;
    return false;
}

std::unordered_set<std::string> intent_to_add_paths(git_index* index) {
    std::unordered_set<std::string> out;
    const std::size_t n = git_index_entrycount(index);
    for (std::size_t i = 0; i < n; ++i)
        if (const git_index_entry* e = git_index_get_byindex(index, i); is_intent(e)) out.insert(e->path);
    return out;
}

std::unordered_set<std::string> intents_in_tree(git_tree* tree, const std::unordered_set<std::string>& marked) {
    std::unordered_set<std::string> out;
    for (const auto& path : marked) {
        git_tree_entry* entry = nullptr;
        if (git_tree_entry_bypath(&entry, tree, path.c_str()) != 0) continue;
        git_tree_entry_free(entry);
        out.insert(path);
    }
    git_error_clear();
    return out;
}

Result<std::optional<GitIndex>> index_without_intents(git_index* index) {
    if (!has_intent_to_add(index)) return std::optional<GitIndex>();
    const std::size_t n = git_index_entrycount(index);
    git_index* raw = nullptr;
    if (git_index_new(&raw) != 0) return unexpected(from_git_error());
    GitIndex copy(raw);
    for (std::size_t i = 0; i < n; ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        if (!is_intent(e) && git_index_add(raw, e) != 0) return unexpected(from_git_error());
    }
    return std::optional<GitIndex>(std::move(copy));
}

void list_intents_in_rows(git_repository* repo, std::vector<GitChangedFile>& unstaged) {
    auto index = loaded_index(repo);
    if (!index) return;
    const auto marked = intent_to_add_paths(index->get());
    if (marked.empty()) return;
    // Rows name a path that is not UTF-8 with its bad bytes replaced; the index by its bytes.
    std::unordered_map<std::string, std::string> bytes_of_listed;
    const std::size_t n = git_index_entrycount(index->get());
    for (std::size_t i = 0; i < n; ++i)
        if (const char* path = git_index_get_byindex(index->get(), i)->path; !is_valid_utf8(path))
            bytes_of_listed.emplace(lossy_utf8(path), path);
    const auto bytes_of = [&](const std::string& listed) {
        auto it = bytes_of_listed.find(listed);
        return it == bytes_of_listed.end() ? listed : it->second;
    };
    std::vector<std::string> gone, added;
    std::unordered_set<std::string> listed;
    for (auto& row : unstaged) {
        listed.insert(bytes_of(row.path));
        if (row.status == GitFileStatus::Deleted) {
            gone.push_back(bytes_of(row.path));
        } else if (marked.contains(bytes_of(row.path)) && row.status == GitFileStatus::Modified) {
            row.status = GitFileStatus::Added;
            added.push_back(bytes_of(row.path));
        }
    }
    // A marked empty file equals the empty blob the index holds for it: libgit2 lists no change,
    // git an added file.
    for (const auto& path : marked) {
        if (listed.contains(path) || !in_workdir(repo, path)) continue;
        GitChangedFile row{lossy_utf8(path), std::nullopt, GitFileStatus::Added, 0, 0, false};
        auto at = std::lower_bound(unstaged.begin(), unstaged.end(), row.path,
                                   [](const GitChangedFile& r, const std::string& p) { return r.path < p; });
        unstaged.insert(at, std::move(row));
        added.push_back(path);
    }
    std::sort(added.begin(), added.end());
    const auto moves = moves_onto(repo, index->get(), gone, added);
    if (moves.empty()) return;
    std::unordered_map<std::string, std::string> moved_from;
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> counts;
    std::unordered_set<std::string> moved_away;
    for (const auto& [from, to] : moves) {
        moved_from.emplace(lossy_utf8(to), lossy_utf8(from));
        moved_away.insert(lossy_utf8(from));
        counts.emplace(lossy_utf8(to), move_line_counts(repo, index->get(), from, to));
    }
    std::erase_if(unstaged, [&](const GitChangedFile& row) {
        return row.status == GitFileStatus::Deleted && moved_away.contains(row.path);
    });
    for (auto& row : unstaged) {
        auto from = moved_from.find(row.path);
        if (from == moved_from.end() || row.status != GitFileStatus::Added) continue;
        row.status = GitFileStatus::Renamed;
        row.old_path = from->second;
        const auto [additions, deletions] = counts.at(row.path);
        row.additions = additions;
        row.deletions = deletions;
    }
}

void leave_intents_out_of(git_repository* repo, RenameEnds& ends) {
    auto index = loaded_index(repo);
    if (!index) return;
    const auto marked = intent_to_add_paths(index->get());
    if (marked.empty()) return;
    // libgit2 sees a marked path as a staged empty file: added, or HEAD's file edited (or
    // unchanged, when that was empty).
    std::erase_if(ends.added, [&](const RenameEnd& end) { return marked.contains(end.path); });
    auto head = head_tree(repo);
    if (!head) return;
    for (const auto& path : marked) {
        git_tree_entry* raw = nullptr;
        if (git_tree_entry_bypath(&raw, head->get(), path.c_str()) != 0) {
            git_error_clear();
            continue;
        }
        RenameEnd end{path, *git_tree_entry_id(raw), static_cast<std::uint32_t>(git_tree_entry_filemode(raw))};
        git_tree_entry_free(raw);
        auto at = std::lower_bound(ends.deleted.begin(), ends.deleted.end(), end.path,
                                   [](const RenameEnd& e, const std::string& p) { return e.path < p; });
        if (at == ends.deleted.end() || at->path != end.path) ends.deleted.insert(at, std::move(end));
    }
}

void list_intents_in_map(git_repository* repo, StatusMap& map,
                         const std::unordered_set<std::string>& staged_rename_sources) {
    auto index = loaded_index(repo);
    if (!index) return;
    const auto marked = intent_to_add_paths(index->get());
    if (marked.empty()) return;
    // A marked path HEAD holds is a staged deletion (libgit2 sees a staged edit to an empty file);
    // paired with a staged file, only the working tree's side is left: the marked file added, or
    // gone.
    if (auto head = head_tree(repo))
        for (const auto& path : intents_in_tree(head->get(), marked))
            map[path] = staged_rename_sources.contains(path) && in_workdir(repo, path) ? GitFileStatus::Added
                                                                                       : GitFileStatus::Deleted;
    std::vector<std::string> gone, added;
    for (const auto& [path, status] : map) {
        if (!marked.contains(path)) {
            if (status == GitFileStatus::Deleted) gone.push_back(path);
        } else if (status == GitFileStatus::Added) {
            added.push_back(path);
        } else if (status == GitFileStatus::Deleted && !in_workdir(repo, path)) {
            gone.push_back(path);  // marked and gone again
        }
    }
    // Names that are not UTF-8 are only counted, on either side of such a move: it is one entry,
    // not two.
    for (const auto& [path, entries] : map.listed_apart) {
        if (is_valid_utf8(path)) continue;
        if (!in_workdir(repo, path)) gone.push_back(path);
        else if (marked.contains(path)) added.push_back(path);
    }
    std::sort(gone.begin(), gone.end());
    std::sort(added.begin(), added.end());
    for (const auto& [from, to] : moves_onto(repo, index->get(), gone, added)) {
        if (auto it = map.find(from); it != map.end()) map.erase(it);
        else if (auto apart = map.listed_apart.find(from); apart != map.listed_apart.end() && --apart->second == 0)
            map.listed_apart.erase(apart);
        if (auto it = map.find(to); it != map.end()) it->second = GitFileStatus::Renamed;
    }
}

}  // namespace lurvik
