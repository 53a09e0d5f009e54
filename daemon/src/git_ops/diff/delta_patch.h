#pragma once
// The patch of one delta of a diff, with working-tree files read here rather than by libgit2.
// libgit2 maps a working-tree file into memory to diff it: a file that another program (an
// agent, an editor) cuts short meanwhile ends the whole process with SIGBUS, a file whose size
// changed since the diff was made fails as an internal error, and an empty file that has
// end-of-line filters frees memory libgit2 does not own. Read whole here, a file is diffed as
// it is at that moment. A file above the big-file threshold (big_files.h) is never
// read, and one that cannot be read is not: their patch is binary.

#include <git2.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "git_ops/diff/big_files.h"
#include "git_ops/repository/attribute_rules.h"
#include "git_ops/repository/git_repo.h"

namespace lurvik {

// Whether core.autocrlf is unset or false (neither true nor "input").
bool autocrlf_is_off(git_repository* repo);

// Where the new side of a diff's deltas lies.
struct DiffNewSide {
    // The repository whose working tree it is; null when the new side is stored (a tree or
    // the index), which libgit2 reads from the object database itself.
    git_repository* working_tree_of = nullptr;
    // The options the diff was made with (context, algorithm, whitespace), for the same hunks.
    const git_diff_options* options = nullptr;
    // Files above this size are binary, unread (the repository's core.bigFileThreshold).
    std::uint64_t big_from = kDefaultBigFileThreshold;
    // The repository whose object database holds a stored new side (its blobs' sizes are read
    // from their headers).
    git_repository* stored_in = nullptr;
    // core.autocrlf is off: a file's attributes alone say whether a clean filter applies.
    bool autocrlf_off = false;
    // Which working files no attribute rule reaches, kept over the diff's files.
    std::shared_ptr<AttributeRules> attribute_rules;
    // Threads the files new in full may be read on at once (added_lines_ahead.h), the calling one included.
    unsigned reading_threads = 1;

    static DiffNewSide stored(git_repository* repo) {
        return {nullptr, nullptr, big_file_threshold(repo), repo, false, nullptr, 1};
    }
    static DiffNewSide working_tree(git_repository* repo, const git_diff_options& options, unsigned threads = 1) {
        return {repo,
                &options,
                big_file_threshold(repo),
                nullptr,
                autocrlf_is_off(repo),
                std::make_shared<AttributeRules>(repo),
                threads};
    }
};

// A patch together with the bytes its lines point into.
class DeltaPatch {
public:
    DeltaPatch() = default;
    DeltaPatch(std::unique_ptr<std::string> bytes, GitPatch patch)
        : bytes_(std::move(bytes)), patch_(std::move(patch)) {}
    // Null for a delta libgit2 gives no patch (an unchanged file).
    git_patch* get() const { return patch_.get(); }

private:
    std::unique_ptr<std::string> bytes_;  // destroyed after the patch that points into it
    GitPatch patch_;
};

// The patch of delta `index` of `diff`, as git_patch_from_diff gives it.
Result<DeltaPatch> delta_patch(git_diff* diff, std::size_t index, const DiffNewSide& new_side);

// `bytes` of the working file `path` as its diff reads them: through every clean filter of the
// path (end of line, ident, a filter driver), as they would be stored.
VoidResult clean_filter_bytes(git_repository* repo, const char* path, std::string& bytes);

// A submodule at the same commit on both sides: only its files changed. git counts no line of
// it, though its patch shows the commit marked "-dirty".
bool same_commit_submodule(const git_diff_delta* delta);

// libgit2 calls a text binary when a NUL byte occurs among its first this many bytes.
inline constexpr std::size_t kBinaryProbeBytes = 8000;

// A file new in full: its patch adds every line of `bytes`, in one hunk (none when empty).
struct AddedFile {
    bool binary = false;  // as the patch calls it; no bytes then
    std::string bytes;    // as the patch diffs them (after the clean filters)
};
// The new side of delta `index` when the delta has none on the old side and delta_patch would
// read it from the working tree (an added or untracked file); none otherwise. Diffing a large
// new file line by line against nothing costs far more than counting its lines.
Result<std::optional<AddedFile>> added_file(git_diff* diff, std::size_t index, const DiffNewSide& new_side);

// Whether added_file reads the delta's new side as the file's bytes alone, needing nothing of the
// repository: no attribute rule reaches the file and no clean filter applies (core.autocrlf off).
// Such a file may be read on any thread, below a folder opened once for its neighbours.
bool added_file_is_plain(const git_diff_delta* delta, const DiffNewSide& new_side);

// Whether added_file calls `bytes`, a plain added file's (above), binary.
Result<bool> plain_added_bytes_binary(const git_diff_delta& delta, std::string_view bytes, const DiffNewSide& new_side);

// Calls `visit` with each line of `bytes` as a patch cuts them: at line feeds, each without its
// line feed; a last line may lack one. Returns the number of lines.
template <class Visit>
std::size_t for_each_patch_line(std::string_view bytes, Visit visit) {
    std::size_t count = 0;
    while (!bytes.empty()) {
        const std::size_t feed = bytes.find('\n');
        visit(bytes.substr(0, feed));
        ++count;
        if (feed == std::string_view::npos) break;
        bytes.remove_prefix(feed + 1);
    }
    return count;
}

}  // namespace lurvik
