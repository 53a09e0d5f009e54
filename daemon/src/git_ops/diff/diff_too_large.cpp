/*
 * Decides whether a file diff is too large to show and, if it is, how large each side is. A caller
 * first locates each side as a DiffSideSource with one of the side_in_* functions, then hands both
 * to diff_too_large. That takes the sizes without reading any contents and stops there when both
 * fit; only past the limit are lines counted, in chunks of up to 64 KiB fed to a LineCounter. A
 * side that cannot be found, opened or read does not fail the call: it ends up with size 0 or with
 * no line count.
 */
#include "git_ops/diff/diff_too_large.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/still_wanted.h"
#include "fs_ops/confined_entry.h"
#include "fs_ops/fs_ops.h"
#include "fs_ops/safe_path.h"
#include "git_ops/diff/big_files.h"
#include "git_ops/diff/delta_patch.h"

namespace lurvik {

namespace {

// A blob whose size cannot be read, a missing file and anything but a regular file all give 0, so
// such a side never makes a diff too large by itself.
std::uint64_t side_size(const DiffSideSource& side) {
    if (side.blob) return stored_blob_size(side.repo, &*side.blob).value_or(0);
    if (side.file) {
        struct stat st;
        // Looked at, not opened: a FIFO in the file's place has no size to block on.
        if (::stat(side.file->c_str(), &st) == 0 && S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    }
    return 0;
}

// Counts lines as chunks arrive: a last line without a line feed counts too.
class LineCounter {
public:
    void add(std::string_view chunk) {
        if (seen_ < kBinaryProbeBytes) {
            // The probe runs across chunks: with 5000 bytes seen, only the first 3000 of the next
            // chunk are searched, so the answer does not depend on how the reads were cut.
            const auto probe = chunk.substr(0, kBinaryProbeBytes - seen_);
            binary_ = binary_ || probe.find('\0') != std::string_view::npos;
        }
        seen_ += chunk.size();
        feeds_ += static_cast<std::uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
        // An empty chunk has no last byte to look at, so the earlier answer stands.
        if (!chunk.empty()) ends_in_feed_ = chunk.back() == '\n';
    }
    bool binary() const { return binary_; }
    // "a\nb" has one feed and an open last line, so 2; "a\nb\n" has two feeds, also 2; no bytes at
    // all give 0.
    std::uint64_t lines() const { return feeds_ + (seen_ > 0 && !ends_in_feed_ ? 1 : 0); }

private:
    std::uint64_t seen_ = 0;
    std::uint64_t feeds_ = 0;
    bool ends_in_feed_ = false;
    bool binary_ = false;
};

// No `lines` with `binary` false means the count could not be had: the side did not open, a read
// failed, or nobody waits for it any more.
struct SideLines {
    std::optional<std::uint64_t> lines;
    bool binary = false;
};

// How much is read between two looks at whether anyone still waits for the count.
constexpr std::uint64_t kWantedCheckBytes = 16ULL * 1024 * 1024;

// Reads at most `size`, what the first look saw: a file that grows as it is read is counted as
// it was then, not followed. A binary side has no lines to count, so its reading ends there.
SideLines lines_of_file(const std::filesystem::path& path, std::uint64_t size) {
    fs_ops::UniqueFd fd(open_regular_file(path));
    if (!fd.valid()) return {};
    LineCounter counter;
    std::array<char, 64 * 1024> buf;
    std::uint64_t left = size;
    std::uint64_t since_check = 0;
    while (left > 0 && !counter.binary()) {
        if (since_check >= kWantedCheckBytes) {
            if (!still_wanted()) return {};
            since_check = 0;
        }
        const ssize_t n =
            ::read(fd.get(), buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left)));
        if (n < 0 && errno == EINTR) continue;
        // A count of the part read so far would pass for the whole, so a failed read gives none.
        if (n < 0) return {};
        // The file was cut short since its size was taken; the lines up to its present end are the
        // count.
        if (n == 0) break;
        left -= static_cast<std::uint64_t>(n);
        since_check += static_cast<std::uint64_t>(n);
        counter.add(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    return {counter.binary() ? std::nullopt : std::optional(counter.lines()), counter.binary()};
}

// A loose object streams; a packed one would be inflated whole, so it is left uncounted.
SideLines lines_of_blob(git_repository* repo, const git_oid& id) {
    git_odb* odb = nullptr;
    if (git_repository_odb(&odb, repo) != 0) {
        git_error_clear();
        return {};
    }
    git_odb_stream* stream = nullptr;
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    const int opened = git_odb_open_rstream(&stream, &size, &type, odb, &id);
    git_odb_free(odb);
    if (opened != 0) {
        git_error_clear();
        return {};
    }
    LineCounter counter;
    std::array<char, 64 * 1024> buf;
    // Cleared when reading stops early, so that the stream is still freed below but no partial
    // count is returned.
    bool whole = true;
    std::uint64_t since_check = 0;
    while (!counter.binary()) {
        if (since_check >= kWantedCheckBytes) {
            if (!still_wanted()) {
                whole = false;
                break;
            }
            since_check = 0;
        }
        const int n = git_odb_stream_read(stream, buf.data(), buf.size());
        if (n < 0) {
            git_error_clear();
            whole = false;
            break;
        }
        if (n == 0) break;
        since_check += static_cast<std::uint64_t>(n);
        counter.add(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    git_odb_stream_free(stream);
    if (!whole) return {};
    return {counter.binary() ? std::nullopt : std::optional(counter.lines()), counter.binary()};
}

// The size is checked first, so a side above `big_from` is called binary without being opened. A
// side that lies nowhere has a known count of 0, unlike one that could not be counted.
SideLines lines_of(const DiffSideSource& side, std::uint64_t size, std::uint64_t big_from) {
    if (size > big_from) return {std::nullopt, true};
    if (side.blob) return lines_of_blob(side.repo, *side.blob);
    if (side.file) return lines_of_file(*side.file, size);
    return {std::optional<std::uint64_t>(0), false};
}

}  // namespace

DiffSideSource side_in_tree(git_repository* repo, git_tree* tree, std::string_view path) {
    if (tree == nullptr) return {};
    git_tree_entry* entry = nullptr;
    if (git_tree_entry_bypath(&entry, tree, std::string(path).c_str()) != 0) {
        git_error_clear();
        return {};
    }
    // The id is copied into the side, as the entry holding it is freed next.
    DiffSideSource side{repo, *git_tree_entry_id(entry), std::nullopt};
    git_tree_entry_free(entry);
    return side;
}

// Only stage 0 is looked up: a path in a merge conflict has just the higher stages and gives the
// empty side.
DiffSideSource side_in_index(git_repository* repo, git_index* index, std::string_view path) {
    const git_index_entry* entry = git_index_get_bypath(index, std::string(path).c_str(), 0);
    if (entry == nullptr) return {};
    return {repo, entry->id, std::nullopt};
}

DiffSideSource side_in_workdir(const std::filesystem::path& root, std::string_view path) {
    auto resolved = fs_ops::resolve_safe_path(root, path, true);
    if (!resolved) return {};
    return {nullptr, std::nullopt, std::move(*resolved)};
}

std::optional<TooLargeDiff> diff_too_large(const DiffSideSource& old_side, const DiffSideSource& new_side,
                                           std::uint64_t big_from) {
    TooLargeDiff out;
    out.sizes.limit_bytes = fs_ops::kPreviewLimitBytes;
    out.sizes.old_size = side_size(old_side);
    out.sizes.new_size = side_size(new_side);
    // A side of exactly the limit still fits. Once either side is over, both are counted, the
    // small one too.
    if (out.sizes.old_size <= fs_ops::kPreviewLimitBytes && out.sizes.new_size <= fs_ops::kPreviewLimitBytes)
        return std::nullopt;
    const auto old_lines = lines_of(old_side, out.sizes.old_size, big_from);
    const auto new_lines = lines_of(new_side, out.sizes.new_size, big_from);
    out.sizes.old_lines = old_lines.lines;
    out.sizes.new_lines = new_lines.lines;
    out.binary = old_lines.binary || new_lines.binary;
    return out;
}

}  // namespace lurvik
