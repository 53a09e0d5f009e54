#include "git_ops/repository/index_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "fs_ops/confined_entry.h"
#include "git_ops/repository/index_format.h"

namespace lurvik {

namespace {

constexpr std::uint16_t kNameMask = 0x0fff;
constexpr std::uint16_t kExtended = 0x4000;
// The extended flags git knows: intent-to-add and skip-worktree.
constexpr std::uint16_t kKnownExtended = 0x6000;
// What a read from an index file takes at a time.
constexpr std::uint64_t kReadChunk = 256u << 10;

bool known_mode(std::uint32_t mode) { return mode == 0100644 || mode == 0100755 || mode == 0120000 || mode == 0160000; }

// git's order of entries: path bytes, a shorter path first, then the stage.
int compare_entries(std::string_view a, unsigned stage_a, std::string_view b, unsigned stage_b) {
    if (const int c = a.compare(b); c != 0) return c;
    return static_cast<int>(stage_a) - static_cast<int>(stage_b);
}

// An index file's bytes as the check asks for them: all of them already in memory, or read from
// an open file as the check goes on, a window at a time (what the check still needs), so that
// nothing past its first damage is read and no more than a window is held. A pointer handed out
// is good until the next call.
class IndexBytes {
public:
    explicit IndexBytes(std::string_view whole) : data_(whole.data()), size_(whole.size()) {}
    IndexBytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    std::uint64_t size() const { return size_; }
    // The error of a read that failed; 0 when none did.
    int read_error() const { return error_; }

    // The `n` bytes at `at`; null when they run past the end or cannot be read.
    const unsigned char* get(std::uint64_t at, std::size_t n) {
        if (n > size_ || at > size_ - n) return nullptr;
        if (fd_ < 0) return reinterpret_cast<const unsigned char*>(data_ + at);
        if (at < window_at_ || at + n > window_at_ + window_.size())
            if (!fill(at, at + n)) return nullptr;
        return reinterpret_cast<const unsigned char*>(window_.data() + (at - window_at_));
    }

    // Where the first NUL in [at, end) lies; none when there is none or it cannot be read.
    std::optional<std::uint64_t> find_nul(std::uint64_t at, std::uint64_t end) {
        end = std::min(end, size_);
        if (at >= end) return std::nullopt;
        if (fd_ < 0) {
            const void* nul = std::memchr(data_ + at, 0, end - at);
            if (nul == nullptr) return std::nullopt;
            return static_cast<std::uint64_t>(static_cast<const char*>(nul) - data_);
        }
        for (std::uint64_t from = at; from < end;) {
            const std::uint64_t have = window_at_ + window_.size();
            if (from < window_at_ || from >= have) {
                // Read on, keeping what lies between `at` and here.
                if (!fill(at, from + 1)) return std::nullopt;
                continue;
            }
            const std::uint64_t stop = std::min(end, have);
            const char* p = window_.data() + (from - window_at_);
            if (const void* nul = std::memchr(p, 0, stop - from); nul != nullptr)
                return from + static_cast<std::uint64_t>(static_cast<const char*>(nul) - p);
            from = stop;
        }
        return std::nullopt;
    }

private:
    // Makes the window hold [keep_from, want_end) and a chunk more where the file has it; what
    // lies before `keep_from` is let go.
    bool fill(std::uint64_t keep_from, std::uint64_t want_end) {
        const std::uint64_t have = window_at_ + window_.size();
        if (keep_from < window_at_ || keep_from > have) {
            window_.clear();
            window_at_ = keep_from;
        } else if (keep_from > window_at_) {
            window_.erase(0, keep_from - window_at_);
            window_at_ = keep_from;
        }
        std::uint64_t got = window_at_ + window_.size();
        if (want_end <= got) return true;
        const std::uint64_t read_end = std::min(size_, std::max(want_end, got + kReadChunk));
        window_.resize(read_end - window_at_);
        while (got < read_end) {
            const ssize_t n =
                ::pread(fd_, window_.data() + (got - window_at_), read_end - got, static_cast<off_t>(got));
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
                break;
            }
            if (n == 0) break;  // shorter than its size was: cut meanwhile
            got += static_cast<std::uint64_t>(n);
        }
        window_.resize(got - window_at_);
        return want_end <= got;
    }

    int fd_ = -1;
    const char* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::string window_;
    std::uint64_t window_at_ = 0;
    int error_ = 0;
};

// A range [at, end) of an index file read byte by byte.
struct Cursor {
    IndexBytes& bytes;
    std::uint64_t at;
    std::uint64_t end;

    bool empty() const { return at >= end; }
    // The next byte; none at the end.
    std::optional<unsigned char> peek() {
        if (empty()) return std::nullopt;
        const unsigned char* p = bytes.get(at, 1);
        if (p == nullptr) return std::nullopt;
        return *p;
    }
};

// Decodes git's offset varint (index version 4); none when it runs past `end`.
std::optional<std::size_t> read_varint(Cursor& c) {
    auto byte = c.peek();
    if (!byte) return std::nullopt;
    ++c.at;
    std::size_t value = *byte & 0x7f;
    while (*byte & 0x80) {
        if (value > (SIZE_MAX >> 8)) return std::nullopt;
        byte = c.peek();
        if (!byte) return std::nullopt;
        ++c.at;
        value = ((value + 1) << 7) | (*byte & 0x7f);
    }
    return value;
}

// Reads a decimal number as both git and libgit2 do: white space, a sign, at most nine digits.
// A line feed ends git's line wherever it stands, so none may come before the number.
bool read_number(Cursor& c, long& out) {
    for (auto ch = c.peek(); ch && *ch != '\n' && std::isspace(*ch); ch = c.peek()) ++c.at;
    bool negative = false;
    if (auto ch = c.peek(); ch && (*ch == '-' || *ch == '+')) {
        negative = *ch == '-';
        ++c.at;
    }
    int digits = 0;
    out = 0;
    for (auto ch = c.peek(); ch && std::isdigit(*ch); ch = c.peek()) {
        // Past nine digits the number is refused; stop before it could overflow.
        if (++digits > 9) return false;
        out = out * 10 + (*ch - '0');
        ++c.at;
    }
    if (digits == 0) return false;
    if (negative) out = -out;
    return true;
}

// One node of the cached trees and the nodes below it: a name, "count children\n", the tree's
// id when its count is valid. Only what git and libgit2 both read the same way passes: either
// one drops or refuses the rest, and the daemon must not write back a tree git would not use.
bool read_cached_tree(Cursor& c, std::string& name, int depth) {
    const auto nul = c.bytes.find_nul(c.at, c.end);
    if (!nul || *nul + 1 >= c.end || depth > 4096) return false;
    const unsigned char* p = c.bytes.get(c.at, *nul - c.at);
    if (p == nullptr) return false;
    name.assign(reinterpret_cast<const char*>(p), *nul - c.at);
    c.at = *nul + 1;
    long count = 0, children = 0;
    if (!read_number(c, count) || c.peek() != ' ') return false;
    ++c.at;
    if (!read_number(c, children) || children < 0 || c.peek() != '\n') return false;
    ++c.at;
    if (count >= 0) {
        if (c.end - c.at < 20) return false;
        c.at += 20;
    }
    std::vector<std::string> names;
    for (long i = 0; i < children; ++i) {
        std::string child;
        if (!read_cached_tree(c, child, depth + 1)) return false;
        // git keeps one node per name and gives up on a repeated one.
        if (std::find(names.begin(), names.end(), child) != names.end()) return false;
        names.push_back(std::move(child));
    }
    return true;
}

bool cached_trees_sound(IndexBytes& bytes, std::uint64_t at, std::uint64_t end) {
    Cursor c{bytes, at, end};
    std::string root;
    return read_cached_tree(c, root, 0) && root.empty() && c.empty();
}

// What is wrong with the index file `bytes`, found by reading it from its start: nothing after
// the first damage is read.
std::optional<std::string> damage_of(IndexBytes& bytes) {
    if (bytes.size() < kIndexHeaderSize + kIndexChecksumSize) return "shorter than a header";
    if (bytes.size() > kIndexFileLimit) return "larger than the format allows";
    const unsigned char* head = bytes.get(0, kIndexHeaderSize);
    if (head == nullptr) return "an unreadable header";
    if (std::memcmp(head, "DIRC", 4) != 0) return "no index signature";
    const std::uint32_t version = read_be32(head + 4);
    if (version < 2 || version > 4) return "unknown version";
    const std::size_t count = read_be32(head + 8);
    const std::uint64_t end = bytes.size() - kIndexChecksumSize;

    std::uint64_t at = kIndexHeaderSize;
    std::string previous;
    unsigned previous_stage = 0;
    std::string path;
    for (std::size_t n = 0; n < count; ++n) {
        if (end - at < kIndexEntryFixedSize + 1) return "an entry runs past the end";
        const unsigned char* p = bytes.get(at, kIndexEntryFixedSize);
        if (p == nullptr) return "an entry runs past the end";
        const std::uint32_t mode = read_be32(p + 24);
        const std::uint16_t flags = read_be16(p + 60);
        std::uint64_t name_at = at + kIndexEntryFixedSize;
        if (flags & kExtended) {
            if (end - name_at < 3) return "an entry runs past the end";
            const unsigned char* extended = bytes.get(name_at, 2);
            if (extended == nullptr) return "an entry runs past the end";
            if (read_be16(extended) & ~kKnownExtended) return "unknown extended flags";
            name_at += 2;
        }
        const std::size_t length = flags & kNameMask;
        if (version == 4) {
            Cursor strip_at{bytes, name_at, end};
            const auto strip = read_varint(strip_at);
            if (!strip || *strip > previous.size()) return "a path refers past the one before it";
            name_at = strip_at.at;
            const auto nul = bytes.find_nul(name_at, end);
            if (!nul) return "an entry runs past the end";
            const std::size_t suffix = *nul - name_at;
            const unsigned char* name = bytes.get(name_at, suffix);
            if (name == nullptr) return "an entry runs past the end";
            path.assign(previous, 0, previous.size() - *strip);
            path.append(reinterpret_cast<const char*>(name), suffix);
            at = *nul + 1;
        } else {
            const auto nul = bytes.find_nul(name_at, end);
            if (!nul) return "an entry runs past the end";
            const std::size_t real = *nul - name_at;
            if (length != kNameMask && real != length) return "a path holds a NUL or is longer than its length";
            // The path and one to eight NULs, up to a multiple of eight from the entry's start.
            const std::uint64_t size = (name_at - at + real + 8) & ~std::uint64_t{7};
            if (size > end - at) return "an entry runs past the end";
            const unsigned char* name = bytes.get(name_at, real);
            if (name == nullptr) return "an entry runs past the end";
            path.assign(reinterpret_cast<const char*>(name), real);
            at += size;
        }
        // The length field is the path's length, or the mask for a path read up to its NUL.
        if (path.empty() || (length != kNameMask && path.size() != length))
            return "a path's length disagrees with its entry";
        // git writes no such entry; libgit2 reads it, then fails on it wherever it is used.
        if (path.front() == '/') return "an absolute path";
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
        const unsigned char* p = bytes.get(at, 8);
        if (p == nullptr) return "an extension runs past the end";
        const std::uint64_t size = read_be32(p + 4);
        if (size > end - at - 8) return "an extension runs past the end";
        if (p[0] < 'A' || p[0] > 'Z') return "an extension the daemon cannot read";
        if (std::memcmp(p, "TREE", 4) == 0 && !cached_trees_sound(bytes, at + 8, at + 8 + size))
            return "damaged cached trees";
        at += 8 + size;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> index_file_damage(std::string_view file) {
    IndexBytes bytes(file);
    return damage_of(bytes);
}

DaemonError damaged_index_error() {
    return DaemonError::conflict("the index is damaged; run git status to see git's view");
}

Result<int> open_index_file(const std::filesystem::path& path) {
    const int fd = open_regular_file(path);
    if (fd >= 0) return fd;
    if (errno == ENOENT) return -1;
    if (errno == EINVAL || errno == EISDIR) return unexpected(damaged_index_error());
    return unexpected(DaemonError::from_errno(errno));
}

VoidResult check_open_index_file(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return unexpected(DaemonError::from_errno(errno));
    IndexBytes bytes(fd, static_cast<std::uint64_t>(st.st_size));
    const auto damage = damage_of(bytes);
    if (bytes.read_error() != 0) return unexpected(DaemonError::from_errno(bytes.read_error()));
    if (damage) return unexpected(damaged_index_error());
    return Ok{};
}

Result<std::string> read_sound_index_file(int fd) {
    // Checked first, a window at a time: a damaged file can claim gigabytes past its damage.
    if (auto checked = check_open_index_file(fd); !checked) return unexpected(std::move(checked).error());
    auto whole = read_whole_open_file(fd, kIndexFileLimit);
    if (!whole) return unexpected(std::move(whole).error());
    // The bytes handed on are checked themselves: another program may write the file in place.
    if (index_file_damage(*whole)) return unexpected(damaged_index_error());
    return whole;
}

VoidResult check_index_file(const std::filesystem::path& path) {
    auto opened = open_index_file(path);
    if (!opened) return unexpected(std::move(opened).error());
    if (*opened < 0) return Ok{};
    const fs_ops::UniqueFd fd(*opened);
    return check_open_index_file(fd.get());
}

}  // namespace lurvik
