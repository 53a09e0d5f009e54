#include "git_ops/index_check.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "git_ops/index_format.h"

namespace lurvik {

namespace {

constexpr std::uint16_t kNameMask = 0x0fff;
constexpr std::uint16_t kExtended = 0x4000;
// The extended flags git knows: intent-to-add and skip-worktree.
constexpr std::uint16_t kKnownExtended = 0x6000;

bool known_mode(std::uint32_t mode) { return mode == 0100644 || mode == 0100755 || mode == 0120000 || mode == 0160000; }

// git's order of entries: path bytes, a shorter path first, then the stage.
int compare_entries(std::string_view a, unsigned stage_a, std::string_view b, unsigned stage_b) {
    if (const int c = a.compare(b); c != 0) return c;
    return static_cast<int>(stage_a) - static_cast<int>(stage_b);
}

// Decodes git's offset varint (index version 4); none when it runs past `end`.
std::optional<std::size_t> read_varint(const unsigned char* base, std::size_t& at, std::size_t end) {
    if (at >= end) return std::nullopt;
    unsigned char c = base[at++];
    std::size_t value = c & 0x7f;
    while (c & 0x80) {
        if (at >= end || value > (SIZE_MAX >> 8)) return std::nullopt;
        c = base[at++];
        value = ((value + 1) << 7) | (c & 0x7f);
    }
    return value;
}

// Reads a decimal number as both git and libgit2 do: white space, a sign, at most nine digits.
// A line feed ends git's line wherever it stands, so none may come before the number.
bool read_number(std::string_view& s, long& out) {
    while (!s.empty() && s.front() != '\n' && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::size_t digits = 0;
    out = 0;
    while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits])))
        out = out * 10 + (s[digits++] - '0');
    if (digits == 0 || digits > 9) return false;
    s.remove_prefix(digits);
    if (negative) out = -out;
    return true;
}

// One node of the cached trees and the nodes below it: a name, "count children\n", the tree's
// id when its count is valid. Only what git and libgit2 both read the same way passes: either
// one drops or refuses the rest, and the daemon must not write back a tree git would not use.
bool read_cached_tree(std::string_view& s, std::string_view& name, int depth) {
    const std::size_t nul = s.find('\0');
    if (nul == std::string_view::npos || nul + 1 >= s.size() || depth > 4096) return false;
    name = s.substr(0, nul);
    s.remove_prefix(nul + 1);
    long count = 0, children = 0;
    if (!read_number(s, count) || s.empty() || s.front() != ' ') return false;
    s.remove_prefix(1);
    if (!read_number(s, children) || children < 0 || s.empty() || s.front() != '\n') return false;
    s.remove_prefix(1);
    if (count >= 0) {
        if (s.size() < 20) return false;
        s.remove_prefix(20);
    }
    std::vector<std::string_view> names;
    for (long i = 0; i < children; ++i) {
        std::string_view child;
        if (!read_cached_tree(s, child, depth + 1)) return false;
        // git keeps one node per name and gives up on a repeated one.
        if (std::find(names.begin(), names.end(), child) != names.end()) return false;
        names.push_back(child);
    }
    return true;
}

bool cached_trees_sound(std::string_view data) {
    std::string_view root;
    return read_cached_tree(data, root, 0) && root.empty() && data.empty();
}

}  // namespace

std::optional<std::string> index_file_damage(std::string_view file) {
    if (file.size() < kIndexHeaderSize + kIndexChecksumSize) return "shorter than a header";
    const auto* base = reinterpret_cast<const unsigned char*>(file.data());
    if (std::memcmp(base, "DIRC", 4) != 0) return "no index signature";
    const std::uint32_t version = read_be32(base + 4);
    if (version < 2 || version > 4) return "unknown version";
    const std::size_t count = read_be32(base + 8);
    const std::size_t end = file.size() - kIndexChecksumSize;

    std::size_t at = kIndexHeaderSize;
    std::string previous;
    unsigned previous_stage = 0;
    std::string path;
    for (std::size_t n = 0; n < count; ++n) {
        if (end - at < kIndexEntryFixedSize + 1) return "an entry runs past the end";
        const unsigned char* p = base + at;
        const std::uint32_t mode = read_be32(p + 24);
        const std::uint16_t flags = read_be16(p + 60);
        std::size_t name_at = at + kIndexEntryFixedSize;
        if (flags & kExtended) {
            if (end - name_at < 3) return "an entry runs past the end";
            if (read_be16(p + 62) & ~kKnownExtended) return "unknown extended flags";
            name_at += 2;
        }
        const std::size_t length = flags & kNameMask;
        if (version == 4) {
            const auto strip = read_varint(base, name_at, end);
            if (!strip || *strip > previous.size()) return "a path refers past the one before it";
            const void* nul = std::memchr(base + name_at, 0, end - name_at);
            if (nul == nullptr) return "an entry runs past the end";
            const std::size_t suffix = static_cast<const unsigned char*>(nul) - (base + name_at);
            path.assign(previous, 0, previous.size() - *strip);
            path.append(reinterpret_cast<const char*>(base + name_at), suffix);
            at = name_at + suffix + 1;
        } else {
            const char* name = reinterpret_cast<const char*>(base + name_at);
            const std::size_t room = end - name_at;
            const std::size_t real = strnlen(name, room);
            if (real == room) return "an entry runs past the end";
            if (length != kNameMask && real != length) return "a path holds a NUL or is longer than its length";
            // The path and one to eight NULs, up to a multiple of eight from the entry's start.
            const std::size_t size = (name_at - at + real + 8) & ~std::size_t{7};
            if (size > end - at) return "an entry runs past the end";
            path.assign(name, real);
            at += size;
        }
        // The length field is the path's length, or the mask for a path read up to its NUL.
        if (path.empty() || (length != kNameMask && path.size() != length))
            return "a path's length disagrees with its entry";
        if (!known_mode(mode)) return "an entry has an unknown mode";
        const unsigned stage = (flags >> 12) & 3;
        if (n > 0) {
            if (compare_entries(previous, previous_stage, path, stage) >= 0) return "entries out of order or repeated";
            if (previous == path && (previous_stage == 0 || stage == 0)) return "a merged path also has stages";
        }
        previous.swap(path);
        previous_stage = stage;
    }

    // Extensions: a name, a size, the data; an unknown one whose name starts with a capital may be
    // skipped, any other must be understood, which the daemon's reader does not for split or
    // sparse indexes.
    while (at < end) {
        if (end - at < 8) return "bytes after the entries that are no extension";
        const unsigned char* p = base + at;
        const std::size_t size = read_be32(p + 4);
        if (size > end - at - 8) return "an extension runs past the end";
        if (p[0] < 'A' || p[0] > 'Z') return "an extension the daemon cannot read";
        if (std::memcmp(p, "TREE", 4) == 0 && !cached_trees_sound(file.substr(at + 8, size)))
            return "damaged cached trees";
        at += 8 + size;
    }
    return std::nullopt;
}

DaemonError damaged_index_error() {
    return DaemonError::conflict("the index is damaged; run git status to see git's view");
}

VoidResult check_index_file(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path, kIndexFileLimit);
    if (!bytes) {
        if (bytes.error().kind() == ErrorKind::NotFound) return Ok{};
        return unexpected(std::move(bytes).error());
    }
    if (index_file_damage(*bytes)) return unexpected(damaged_index_error());
    return Ok{};
}

}  // namespace lurvik
