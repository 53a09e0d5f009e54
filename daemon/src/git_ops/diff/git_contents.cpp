// A file's contents on each side of a diff: from a tree, the index or the working copy.
#include "git_ops/diff/git_contents.h"

#include "git_ops/diff/git_hunks.h"
#include "git_ops/repository/repo_head.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_io.h"
#include "base/text_utf8.h"
#include "fs_ops/confined_entry.h"
#include "fs_ops/safe_path.h"
#include "git_ops/diff/big_files.h"
#include "git_ops/repository/filter_drivers.h"
#include "git_ops/repository/shallow_roots.h"

namespace lurvik {

// ------------------------------------------------------------------ contents

namespace {

// A blob that cannot be looked up gives empty text that is not binary. When only its size is
// unknown, the threshold is passed over and the lookup decides.
std::pair<std::string, bool> blob_text(git_repository* repo, const git_oid* oid) {
    // Too big to read: binary, as git diffs it.
    if (auto size = stored_blob_size(repo, oid); size && *size > big_file_threshold(repo)) return {std::string(), true};
    git_blob* blob = nullptr;
    if (git_blob_lookup(&blob, repo, oid) != 0) return {};
    GitBlob owned(blob);
    // These bytes belong to the blob and go with `owned`; bytes_to_text copies them before that.
    const auto* data = static_cast<const char*>(git_blob_rawcontent(blob));
    return bytes_to_text(std::string_view(data, static_cast<std::size_t>(git_blob_rawsize(blob))));
}

}  // namespace

std::pair<std::string, bool> read_blob_from_tree(git_repository* repo, git_tree* tree, std::string_view path) {
    if (tree == nullptr) return {};
    git_tree_entry* entry = nullptr;
    if (git_tree_entry_bypath(&entry, tree, std::string(path).c_str()) != 0) return {};
    // The id passed on below points into the entry, so the entry must live until blob_text
    // returns.
    GitTreeEntry owned(entry);
    return blob_text(repo, git_tree_entry_id(entry));
}

std::pair<std::string, bool> read_blob_from_index(git_repository* repo, git_index* index, std::string_view path) {
    // Stage 0 only, so a path in a merge conflict reads as empty. The entry belongs to the index
    // and is not freed here.
    const git_index_entry* entry = git_index_get_bypath(index, std::string(path).c_str(), 0);
    if (entry == nullptr) return {};
    return blob_text(repo, &entry->id);
}

std::pair<std::string, bool> read_workdir_text(git_repository* repo, const std::filesystem::path& root,
                                               std::string_view path) {
    // A link is its own text to git, wherever it leads (or whether it leads anywhere).
    if (auto entry = fs_ops::confine_entry(root, path, fs_ops::EntryUse::Itself)) {
        struct stat st {};
        if (::fstatat(entry->folder.get(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            // Some file systems report size 0 for a link, hence the fallback of 4096. readlinkat
            // writes no closing NUL and may fill less than the room given, so the string is cut to
            // what it returned.
            std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
            const ssize_t n = ::readlinkat(entry->folder.get(), entry->name.c_str(), target.data(), target.size());
            if (n < 0) return {};
            target.resize(static_cast<std::size_t>(n));
            return bytes_to_text(target);
        }
    }
    auto resolved = fs_ops::resolve_safe_path(root, path, true);
    if (!resolved) return {};
    auto file = read_working_file(*resolved, big_file_threshold(repo));
    // A file that is there but cannot be shown is binary; the remaining kinds without bytes give
    // empty text below.
    if (file.kind == WorkingFile::Kind::Big || file.kind == WorkingFile::Kind::Unreadable) return {std::string(), true};
    if (file.kind != WorkingFile::Kind::Bytes) return {};
    // As its diff reads it: through the path's filter driver.
    auto cleaned = through_filter_driver(repo, std::string(path), file.bytes, GIT_FILTER_TO_ODB);
    // When the filter fails, the raw bytes are not shown in its place: they could differ from what
    // the diff compares.
    if (!cleaned) return {std::string(), true};
    return bytes_to_text(*cleaned);
}

Result<std::optional<GitTree>> resolve_baseline_tree(git_repository* repo, std::string_view baseline) {
    if (baseline.empty() || baseline == "HEAD") return head_tree(repo);
    // Reads libgit2's last error, so it has to run right after the call that failed, before
    // another libgit2 call can replace the message.
    const auto unresolved = [&] {
        const git_error* e = git_error_last();
        return DaemonError::bad_request(fmt::format("baseline '{}' does not resolve: {}", baseline,
                                                    e && e->message ? e->message : "unknown revision"));
    };
    // git finds no parent of a shallow clone's boundary commit, present or not.
    if (ShallowRoots::of(repo).steps_past(repo, baseline))
        return unexpected(DaemonError::bad_request(
            fmt::format("baseline '{}' does not resolve: the history of this shallow clone ends before it", baseline)));
    git_object* obj = nullptr;
    if (git_revparse_single(&obj, repo, std::string(baseline).c_str()) != 0) return unexpected(unresolved());
    GitObject owned(obj);
    git_object* tree = nullptr;
    // A commit or an annotated tag is followed to its tree. A revision that names a blob has none
    // and is refused like a misspelt one.
    if (git_object_peel(&tree, obj, GIT_OBJECT_TREE) != 0) return unexpected(unresolved());
    // The peeled object is a tree by the type asked for, which makes the cast valid. It is a
    // reference of its own, so `owned` may free the object it came from.
    return std::optional<GitTree>(GitTree(reinterpret_cast<git_tree*>(tree)));
}

}  // namespace lurvik
