#include "git_ops/diff/delta_patch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string>

#include "base/file_io.h"
#include "fs_ops/confined_entry.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/skip_worktree.h"

namespace lurvik {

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

bool autocrlf_is_off(git_repository* repo) {
    git_config* config = nullptr;
    if (git_repository_config(&config, repo) != 0) {
        git_error_clear();
        return false;
    }
    int value = 0;
    const int rc = git_config_get_bool(&value, config, "core.autocrlf");
    git_config_free(config);
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        return true;
    }
    if (rc != 0) git_error_clear();  // "input" is no boolean
    return rc == 0 && value == 0;
}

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

// The attributes a working file's reading depends on, looked up at once: each look-up walks the
// path's folders for attribute files, and loading the clean filters alone looks up once per
// filter. The first five are those of every clean filter (end of line, ident, a driver).
struct ReadingAttributes {
    static constexpr std::array<const char*, 6> kNames = {"crlf", "eol", "text", "ident", "filter", "diff"};
    bool known = false;
    const char* values[6] = {};

    ReadingAttributes(git_repository* repo, const char* path, AttributeRules* rules) {
        // Unspecified, every one, where no rule reaches.
        if (rules != nullptr && !rules->may_reach(path)) {
            known = true;
            return;
        }
        auto names = kNames;
        known = git_attr_get_many(values, repo, 0, path, names.size(), names.data()) == 0;
        if (!known) git_error_clear();
    }
    // Whether no clean filter applies, as loading them would find (core.autocrlf off: the end-of-line
    // filter then passes over a file none of its attributes name).
    bool no_clean_filter(bool autocrlf_off) const {
        if (!known || !autocrlf_off) return false;
        for (std::size_t i = 0; i < 5; ++i)
            if (!GIT_ATTR_IS_UNSPECIFIED(values[i])) return false;
        return true;
    }
    const char* diff() const { return values[5]; }
};

// Options for a patch of a file with no old side: libgit2 then has no repository to read the
// path's `diff` attribute from, so it is read here.
git_diff_options added_file_options(git_repository* repo, const char* path, git_diff_options options,
                                    const ReadingAttributes& attributes) {
    const char* value = nullptr;
    if (attributes.known) {
        value = attributes.diff();
    } else if (git_attr_get(&value, repo, 0, path, "diff") != 0) {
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

namespace {

// What delta_patch diffs when it reads the new side itself.
struct ReadNewSide {
    enum class Kind {
        Library,  // libgit2 makes the patch itself
        Unread,   // too big or unreadable: a binary patch, made without the contents
        Read,     // the bytes below, with the old blob when there is one
    } kind = Kind::Library;
    WorkingFile file;
    GitBlob old_blob;
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
};

// Whether delta_patch reads the new side of the delta itself.
bool reads_new_side(const git_diff_delta* delta, const DiffNewSide& new_side) {
    // Links are read as their target's name and submodules by their commit; deleted, conflicted
    // and unchanged files have no new side to read: libgit2 maps none of them.
    return new_side.working_tree_of != nullptr && delta != nullptr && new_side_is_read(*delta, *new_side.options) &&
           is_file_mode(delta->new_file.mode) && (delta->old_file.mode == 0 || is_file_mode(delta->old_file.mode));
}

bool has_old_side(const git_diff_delta& delta) {
    return delta.old_file.mode != 0 && !git_oid_is_zero(&delta.old_file.id);
}

// Whether the delta's new side is the index's entry standing for a file git does not read (the
// diff through the index then has no working-tree half for it): libgit2 would read the file.
bool new_side_is_the_index_entry(const git_diff_delta* delta, const DiffNewSide& new_side) {
    if (new_side.working_tree_of == nullptr || delta == nullptr || !is_file_mode(delta->new_file.mode) ||
        !index_stands_for_file(new_side.working_tree_of, delta->new_file.path))
        return false;
    git_index* index = nullptr;
    if (git_repository_index(&index, new_side.working_tree_of) != 0) {
        git_error_clear();
        return false;
    }
    const GitIndex held(index);
    const git_index_entry* entry = git_index_get_bypath(index, delta->new_file.path, 0);
    return entry != nullptr && git_oid_equal(&entry->id, &delta->new_file.id) != 0;
}

// The patch of a delta whose sides are both stored blobs.
Result<DeltaPatch> stored_sides_patch(git_repository* repo, const git_diff_delta& delta,
                                      const git_diff_options& options) {
    GitBlob old_blob, new_blob;
    git_blob* raw = nullptr;
    if (has_old_side(delta) && is_file_mode(delta.old_file.mode)) {
        if (git_blob_lookup(&raw, repo, &delta.old_file.id) != 0) return unexpected(from_git_error());
        old_blob.reset(raw);
    }
    if (git_blob_lookup(&raw, repo, &delta.new_file.id) != 0) return unexpected(from_git_error());
    new_blob.reset(raw);
    git_patch* patch = nullptr;
    if (git_patch_from_blobs(&patch, old_blob.get(), delta.old_file.path, new_blob.get(), delta.new_file.path,
                             &options) != 0)
        return unexpected(from_git_error());
    return DeltaPatch(nullptr, GitPatch(patch));
}

// The new side read as delta_patch diffs it (reads_new_side holds).
Result<ReadNewSide> read_new_side(const git_diff_delta& delta, const DiffNewSide& new_side) {
    git_repository* repo = new_side.working_tree_of;
    ReadNewSide out;
    out.options = *new_side.options;
    const bool has_old = has_old_side(delta);
    if (has_old)
        if (auto size = stored_blob_size(repo, &delta.old_file.id); size && *size > new_side.big_from) {
            out.kind = ReadNewSide::Kind::Unread;
            return out;
        }

    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return out;
    fs_ops::UniqueFd dir(::open(workdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return out;
    // Git keeps no file below a link, so a link on the way means the file is not what the diff saw.
    out.file = read_working_file(dir.get(), delta.new_file.path, new_side.big_from);
    if (out.file.kind == WorkingFile::Kind::Big || out.file.kind == WorkingFile::Kind::Unreadable) {
        out.kind = ReadNewSide::Kind::Unread;
        return out;
    }
    if (out.file.kind == WorkingFile::Kind::NotAFile) return out;
    const ReadingAttributes attributes(repo, delta.new_file.path, new_side.attribute_rules.get());
    if (out.file.kind == WorkingFile::Kind::Bytes && !attributes.no_clean_filter(new_side.autocrlf_off))
        if (auto r = clean_filter_bytes(repo, delta.new_file.path, out.file.bytes); !r)
            return unexpected(std::move(r).error());

    if (has_old) {
        git_blob* raw = nullptr;
        // Not in the object database (an entry added with --intent-to-add): as libgit2 does.
        if (git_blob_lookup(&raw, repo, &delta.old_file.id) != 0) {
            git_error_clear();
            return out;
        }
        out.old_blob.reset(raw);
    } else {
        out.options = added_file_options(repo, delta.new_file.path, *new_side.options, attributes);
    }
    out.kind = ReadNewSide::Kind::Read;
    return out;
}

// Whether an added file's patch made with `options` calls `bytes` binary.
Result<bool> added_bytes_binary(const git_diff_delta& delta, std::string_view bytes, const git_diff_options& options) {
    // libgit2 calls a buffer binary by its first bytes alone (and by the options): a patch of
    // those says what the whole file's patch would.
    git_patch* probe = nullptr;
    if (git_patch_from_buffers(&probe, nullptr, 0, delta.old_file.path, bytes.data(),
                               std::min(bytes.size(), kBinaryProbeBytes), delta.new_file.path, &options) != 0)
        return unexpected(from_git_error());
    const GitPatch owned(probe);
    // And by its size: above the options' bound (libgit2's default without one) it is binary.
    constexpr std::uint64_t kLibraryMaxSize = 512ull << 20;
    const std::uint64_t max_size =
        options.max_size > 0 ? static_cast<std::uint64_t>(options.max_size) : kLibraryMaxSize;
    return (git_patch_get_delta(probe)->flags & GIT_DIFF_FLAG_BINARY) != 0 || bytes.size() > max_size;
}

bool is_link_or_none(std::uint16_t mode) { return mode == 0 || mode == GIT_FILEMODE_LINK; }

// Whether `path` has a `diff` attribute, which libgit2 applies to a link too.
bool has_diff_attribute(git_repository* repo, const char* path) {
    const char* value = nullptr;
    if (path == nullptr || git_attr_get(&value, repo, 0, path, "diff") != 0) {
        git_error_clear();
        return false;
    }
    return !GIT_ATTR_IS_UNSPECIFIED(value);
}

// A link's target, as the working tree of `repo` holds it at `path`; none when it is no link
// (or a link lies on the way).
std::optional<std::string> working_link_target(git_repository* repo, std::string_view path) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return std::nullopt;
    fs_ops::UniqueFd dir(::open(workdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return std::nullopt;
    const auto slash = path.rfind('/');
    if (slash != std::string_view::npos) {
        fs_ops::UniqueFd parent(
            fs_ops::open_below_without_links(dir.get(), path.substr(0, slash), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent.valid()) return std::nullopt;
        dir = std::move(parent);
        path.remove_prefix(slash + 1);
    }
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(dir.get(), std::string(path).c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return target;
}

std::optional<std::string> blob_text(git_repository* repo, const git_oid& id) {
    git_blob* raw = nullptr;
    if (repo == nullptr || git_blob_lookup(&raw, repo, &id) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    const GitBlob blob(raw);
    return std::string(static_cast<const char*>(git_blob_rawcontent(raw)),
                       static_cast<std::size_t>(git_blob_rawsize(raw)));
}

// The patch of a link added, deleted or changed at a path with a `diff` attribute: git reads the
// attribute for regular files alone and diffs a link's target as text, where libgit2 would take
// `-diff` for binary. None where its sides cannot be read (libgit2 then makes the patch).
std::optional<DeltaPatch> link_patch(const git_diff_delta& delta, const DiffNewSide& new_side) {
    if (!is_link_or_none(delta.old_file.mode) || !is_link_or_none(delta.new_file.mode) ||
        (delta.old_file.mode == 0 && delta.new_file.mode == 0))
        return std::nullopt;
    git_repository* repo = new_side.working_tree_of ? new_side.working_tree_of : new_side.stored_in;
    if (repo == nullptr ||
        (!has_diff_attribute(repo, delta.old_file.path) && !has_diff_attribute(repo, delta.new_file.path)))
        return std::nullopt;
    std::optional<std::string> old_text, new_text;
    if (delta.old_file.mode != 0 && !(old_text = blob_text(repo, delta.old_file.id))) return std::nullopt;
    if (delta.new_file.mode != 0) {
        new_text = new_side.working_tree_of ? working_link_target(repo, delta.new_file.path)
                                            : blob_text(repo, delta.new_file.id);
        if (!new_text) return std::nullopt;
    }
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    if (new_side.options) options = *new_side.options;
    options.flags |= GIT_DIFF_FORCE_TEXT;
    options.flags &= ~static_cast<std::uint32_t>(GIT_DIFF_FORCE_BINARY);
    // Both sides in one buffer, which the patch points into.
    const std::size_t old_size = old_text ? old_text->size() : 0;
    auto bytes = std::make_unique<std::string>(old_text.value_or(std::string()) + new_text.value_or(std::string()));
    git_patch* patch = nullptr;
    if (git_patch_from_buffers(&patch, old_text ? bytes->data() : nullptr, old_size, delta.old_file.path,
                               new_text ? bytes->data() + old_size : nullptr, bytes->size() - old_size,
                               delta.new_file.path, &options) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    return DeltaPatch(std::move(bytes), GitPatch(patch));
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
    if (delta != nullptr)
        if (auto link = link_patch(*delta, new_side)) return std::move(*link);
    if (new_side_is_the_index_entry(delta, new_side)) {
        if (stored_side_is_big(new_side.working_tree_of, delta->old_file, new_side.big_from) ||
            stored_side_is_big(new_side.working_tree_of, delta->new_file, new_side.big_from))
            return unread_file_patch(*delta, *new_side.options);
        return stored_sides_patch(new_side.working_tree_of, *delta, *new_side.options);
    }
    if (!reads_new_side(delta, new_side)) {
        // A file deleted from the working tree has its stored side alone, read by libgit2 whatever
        // its size: above the threshold git diffs it as binary, unread.
        if (delta != nullptr && new_side.working_tree_of != nullptr && delta->new_file.mode == 0 &&
            stored_side_is_big(new_side.working_tree_of, delta->old_file, new_side.big_from)) {
            const git_diff_options defaults = GIT_DIFF_OPTIONS_INIT;
            return unread_file_patch(*delta, new_side.options ? *new_side.options : defaults);
        }
        return library_patch(diff, index);
    }
    auto read = read_new_side(*delta, new_side);
    if (!read) return unexpected(std::move(read).error());
    if (read->kind == ReadNewSide::Kind::Library) return library_patch(diff, index);
    if (read->kind == ReadNewSide::Kind::Unread) return unread_file_patch(*delta, read->options);

    // Kept on the heap: the patch points into these bytes, wherever the patch is moved.
    auto bytes = std::make_unique<std::string>(std::move(read->file.bytes));
    // A file that vanished since the diff was made is diffed as absent; an empty one as empty.
    const char* data = read->file.kind == WorkingFile::Kind::Gone ? nullptr : bytes->c_str();
    git_patch* patch = nullptr;
    if (git_patch_from_blob_and_buffer(&patch, read->old_blob.get(), delta->old_file.path, data, bytes->size(),
                                       delta->new_file.path, &read->options) != 0)
        return unexpected(from_git_error());
    return DeltaPatch(std::move(bytes), GitPatch(patch));
}

bool same_commit_submodule(const git_diff_delta* delta) {
    return delta->old_file.mode == GIT_FILEMODE_COMMIT && delta->new_file.mode == GIT_FILEMODE_COMMIT &&
           git_oid_equal(&delta->old_file.id, &delta->new_file.id) != 0;
}

Result<std::optional<AddedFile>> added_file(git_diff* diff, std::size_t index, const DiffNewSide& new_side) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    if (!reads_new_side(delta, new_side) || has_old_side(*delta) || new_side_is_the_index_entry(delta, new_side))
        return std::optional<AddedFile>();
    auto read = read_new_side(*delta, new_side);
    if (!read) return unexpected(std::move(read).error());
    if (read->kind == ReadNewSide::Kind::Library) return std::optional<AddedFile>();
    AddedFile out;
    if (read->kind == ReadNewSide::Kind::Unread) {
        out.binary = true;
        return std::optional<AddedFile>(std::move(out));
    }
    out.bytes = std::move(read->file.bytes);
    auto binary = added_bytes_binary(*delta, out.bytes, read->options);
    if (!binary) return unexpected(std::move(binary).error());
    out.binary = *binary;
    if (out.binary) out.bytes.clear();
    return std::optional<AddedFile>(std::move(out));
}

bool added_file_is_plain(const git_diff_delta* delta, const DiffNewSide& new_side) {
    return reads_new_side(delta, new_side) && !has_old_side(*delta) && new_side.autocrlf_off &&
           new_side.attribute_rules && !new_side.attribute_rules->may_reach(delta->new_file.path) &&
           !new_side_is_the_index_entry(delta, new_side);
}

Result<bool> plain_added_bytes_binary(const git_diff_delta& delta, std::string_view bytes,
                                      const DiffNewSide& new_side) {
    // No `diff` attribute reaches the file: the options are the diff's own.
    return added_bytes_binary(delta, bytes, *new_side.options);
}

}  // namespace lurvik
