#include "git_ops/delta_patch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/file_io.h"
#include "fs_ops/confined_entry.h"
#include "git_ops/git_error.h"

namespace lurvik {

namespace {

bool is_file_mode(std::uint16_t mode) { return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE; }

// Whether libgit2 reads the new side of such a delta for its patch.
bool new_side_is_read(const git_diff_delta& delta, const git_diff_options& options) {
    switch (delta.status) {
        case GIT_DELTA_ADDED:
        case GIT_DELTA_MODIFIED:
        case GIT_DELTA_RENAMED:
        case GIT_DELTA_COPIED: return true;
        case GIT_DELTA_UNTRACKED: return (options.flags & GIT_DIFF_SHOW_UNTRACKED_CONTENT) != 0;
        default: return false;
    }
}

// `bytes` as they would be stored, with the filters libgit2 runs itself (end of line, ident).
VoidResult clean_filter_bytes(git_repository* repo, const char* path, std::string& bytes) {
    git_filter_list* filters = nullptr;
    if (git_filter_list_load(&filters, repo, nullptr, path, GIT_FILTER_TO_ODB, GIT_FILTER_ALLOW_UNSAFE) < 0)
        return unexpected(from_git_error());
    if (filters == nullptr) return Ok{};
    GitBuf cleaned;
    const int rc = git_filter_list_apply_to_buffer(&cleaned.buf, filters, bytes.data(), bytes.size());
    git_filter_list_free(filters);
    if (rc < 0) return unexpected(from_git_error());
    bytes.assign(cleaned.buf.ptr, cleaned.buf.size);
    return Ok{};
}

// Options for a patch of a file with no old side: libgit2 then has no repository to read the
// path's `diff` attribute from, so it is read here.
git_diff_options added_file_options(git_repository* repo, const char* path, git_diff_options options) {
    const char* value = nullptr;
    if (git_attr_get(&value, repo, 0, path, "diff") != 0) {
        git_error_clear();
        return options;
    }
    if (GIT_ATTR_IS_FALSE(value)) options.flags |= GIT_DIFF_FORCE_BINARY;
    else if (GIT_ATTR_IS_TRUE(value)) options.flags |= GIT_DIFF_FORCE_TEXT;
    return options;
}

Result<DeltaPatch> library_patch(git_diff* diff, std::size_t index) {
    git_patch* patch = nullptr;
    if (git_patch_from_diff(&patch, diff, index) != 0) return unexpected(from_git_error());
    return DeltaPatch(nullptr, GitPatch(patch));
}

// The patch of a file too big to read, or one that cannot be read: binary, as git shows the
// first, made without its contents.
Result<DeltaPatch> unread_file_patch(const git_diff_delta& delta, const git_diff_options& options) {
    git_diff_options binary = options;
    binary.flags |= GIT_DIFF_FORCE_BINARY;
    binary.flags &= ~static_cast<std::uint32_t>(GIT_DIFF_SHOW_BINARY);
    // Two stand-ins that differ, so the patch is a change; only its binary flag is read.
    git_patch* patch = nullptr;
    if (git_patch_from_buffers(&patch, "a", 1, delta.old_file.path, "b", 1, delta.new_file.path, &binary) != 0)
        return unexpected(from_git_error());
    return DeltaPatch(nullptr, GitPatch(patch));
}

// Whether a stored side of the delta is a blob above `big_from`.
bool stored_side_is_big(git_repository* repo, const git_diff_file& file, std::uint64_t big_from) {
    if (!is_file_mode(file.mode) || git_oid_is_zero(&file.id)) return false;
    const auto size = stored_blob_size(repo, &file.id);
    return size && *size > big_from;
}

}  // namespace

Result<DeltaPatch> delta_patch(git_diff* diff, std::size_t index, const DiffNewSide& new_side) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    if (delta != nullptr && new_side.stored_in != nullptr &&
        (stored_side_is_big(new_side.stored_in, delta->old_file, new_side.big_from) ||
         stored_side_is_big(new_side.stored_in, delta->new_file, new_side.big_from))) {
        const git_diff_options defaults = GIT_DIFF_OPTIONS_INIT;
        return unread_file_patch(*delta, defaults);
    }
    git_repository* repo = new_side.working_tree_of;
    // Links are read as their target's name and submodules by their commit; deleted, conflicted
    // and unchanged files have no new side to read: libgit2 maps none of them.
    if (repo == nullptr || delta == nullptr || !new_side_is_read(*delta, *new_side.options) ||
        !is_file_mode(delta->new_file.mode) || (delta->old_file.mode != 0 && !is_file_mode(delta->old_file.mode)))
        return library_patch(diff, index);

    const bool has_old = delta->old_file.mode != 0 && !git_oid_is_zero(&delta->old_file.id);
    if (has_old)
        if (auto size = stored_blob_size(repo, &delta->old_file.id); size && *size > new_side.big_from)
            return unread_file_patch(*delta, *new_side.options);

    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return library_patch(diff, index);
    fs_ops::UniqueFd dir(::open(workdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return library_patch(diff, index);
    // Git keeps no file below a link, so a link on the way means the file is not what the diff saw.
    WorkingFile file = read_working_file(dir.get(), delta->new_file.path, new_side.big_from);
    if (file.kind == WorkingFile::Kind::Big || file.kind == WorkingFile::Kind::Unreadable)
        return unread_file_patch(*delta, *new_side.options);
    if (file.kind == WorkingFile::Kind::NotAFile) return library_patch(diff, index);
    if (file.kind == WorkingFile::Kind::Bytes)
        if (auto r = clean_filter_bytes(repo, delta->new_file.path, file.bytes); !r)
            return unexpected(std::move(r).error());

    GitBlob old_blob;
    if (has_old) {
        git_blob* raw = nullptr;
        // Not in the object database (an entry added with --intent-to-add): as libgit2 does.
        if (git_blob_lookup(&raw, repo, &delta->old_file.id) != 0) {
            git_error_clear();
            return library_patch(diff, index);
        }
        old_blob.reset(raw);
    }
    const git_diff_options options =
        has_old ? *new_side.options : added_file_options(repo, delta->new_file.path, *new_side.options);
    // Kept on the heap: the patch points into these bytes, wherever the patch is moved.
    auto bytes = std::make_unique<std::string>(std::move(file.bytes));
    // A file that vanished since the diff was made is diffed as absent; an empty one as empty.
    const char* data = file.kind == WorkingFile::Kind::Gone ? nullptr : bytes->c_str();
    git_patch* patch = nullptr;
    if (git_patch_from_blob_and_buffer(&patch, old_blob.get(), delta->old_file.path, data, bytes->size(),
                                       delta->new_file.path, &options) != 0)
        return unexpected(from_git_error());
    return DeltaPatch(std::move(bytes), GitPatch(patch));
}

}  // namespace lurvik
