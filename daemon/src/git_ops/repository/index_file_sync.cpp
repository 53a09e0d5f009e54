#include "git_ops/repository/index_file_sync.h"

#include <git2/sys/index.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "git_ops/repository/index_format.h"

namespace lurvik {

namespace {

// Beyond this many changed entries a whole read costs less than replacing them one by one.
constexpr std::size_t kMostChanges = 1024;

// One entry of the file, its path pointing into the file's bytes.
struct FileEntry {
    git_index_entry entry{};
    std::string_view path;
};

// Reads the entry at `at`; moves `at` past it. None when it runs past `end` or breaks the format.
std::optional<FileEntry> read_entry(const unsigned char* base, std::size_t& at, std::size_t end, unsigned version) {
    if (end - at < kIndexEntryFixedSize + 1) return std::nullopt;
    const unsigned char* p = base + at;
    FileEntry out;
    git_index_entry& e = out.entry;
    e.ctime.seconds = static_cast<std::int32_t>(read_be32(p));
    e.ctime.nanoseconds = read_be32(p + 4);
    e.mtime.seconds = static_cast<std::int32_t>(read_be32(p + 8));
    e.mtime.nanoseconds = read_be32(p + 12);
    e.dev = read_be32(p + 16);
    e.ino = read_be32(p + 20);
    e.mode = read_be32(p + 24);
    e.uid = read_be32(p + 28);
    e.gid = read_be32(p + 32);
    e.file_size = read_be32(p + 36);
    git_oid_fromraw(&e.id, p + 40);
    e.flags = read_be16(p + 60);
    std::size_t path_at = kIndexEntryFixedSize;
    if (e.flags & GIT_INDEX_ENTRY_EXTENDED) {
        if (version < 3 || end - at < kIndexEntryFixedSize + 3) return std::nullopt;
        e.flags_extended = read_be16(p + 62);
        path_at += 2;
    }
    const char* path = reinterpret_cast<const char*>(p + path_at);
    const std::size_t room = end - at - path_at;
    std::size_t length = e.flags & GIT_INDEX_ENTRY_NAMEMASK;
    if (length == GIT_INDEX_ENTRY_NAMEMASK) length = strnlen(path, room);
    // The path is followed by one to eight NUL bytes, up to a multiple of eight.
    const std::size_t size = (path_at + length + 8) & ~std::size_t{7};
    if (length == 0 || size > end - at) return std::nullopt;
    for (std::size_t i = path_at + length; i < size; ++i)
        if (p[i] != 0) return std::nullopt;
    out.path = std::string_view(path, length);
    at += size;
    return out;
}

// Whether the loaded entry holds what the file's entry holds, as the file would store it.
bool same_entry(const git_index_entry& kept, const FileEntry& file) {
    const git_index_entry& e = file.entry;
    constexpr std::uint16_t kStoredFlags = GIT_INDEX_ENTRY_STAGEMASK | GIT_INDEX_ENTRY_VALID;
    return kept.ctime.seconds == e.ctime.seconds && kept.ctime.nanoseconds == e.ctime.nanoseconds &&
           kept.mtime.seconds == e.mtime.seconds && kept.mtime.nanoseconds == e.mtime.nanoseconds &&
           kept.dev == e.dev && kept.ino == e.ino && kept.mode == e.mode && kept.uid == e.uid && kept.gid == e.gid &&
           kept.file_size == e.file_size && git_oid_equal(&kept.id, &e.id) &&
           (kept.flags & kStoredFlags) == (e.flags & kStoredFlags) &&
           (kept.flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS) ==
               (e.flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS) &&
           std::string_view(kept.path) == file.path;
}

// Whether the extensions between `at` and `end` are all ones a loaded index may ignore: the
// cached trees (the loaded index keeps its own, cut wherever an entry changes) and the optional
// ones libgit2 neither reads nor writes. Resolve-undo and conflict names libgit2 keeps, and an
// extension whose name starts with a lower-case letter must be understood.
bool extensions_ignorable(const unsigned char* base, std::size_t at, std::size_t end) {
    while (at < end) {
        if (end - at < 8) return false;
        const std::string_view name(reinterpret_cast<const char*>(base + at), 4);
        const std::size_t size = read_be32(base + at + 4);
        if (size > end - at - 8) return false;
        if (name[0] < 'A' || name[0] > 'Z' || name == "REUC" || name == "NAME") return false;
        at += 8 + size;
    }
    return true;
}

}  // namespace

std::optional<IndexFileIdentity> index_file_identity(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kIndexHeaderSize + kIndexChecksumSize))
        return std::nullopt;
    IndexFileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtime_seconds = st.st_mtim.tv_sec;
    id.mtime_nanoseconds = st.st_mtim.tv_nsec;
    if (::pread(fd, id.checksum.data(), kIndexChecksumSize, st.st_size - static_cast<off_t>(kIndexChecksumSize)) !=
        static_cast<ssize_t>(kIndexChecksumSize))
        return std::nullopt;
    return id;
}

bool update_index_from_file(git_index* index, std::string_view file) {
    if (file.size() < kIndexHeaderSize + kIndexChecksumSize) return false;
    const auto* base = reinterpret_cast<const unsigned char*>(file.data());
    const unsigned version = read_be32(base + 4);
    if (std::memcmp(base, "DIRC", 4) != 0 || (version != 2 && version != 3) || version != git_index_version(index))
        return false;
    if ((git_index_caps(index) & GIT_INDEX_CAPABILITY_IGNORE_CASE) || git_index_reuc_entrycount(index) != 0 ||
        git_index_name_entrycount(index) != 0)
        return false;
    const std::size_t count = read_be32(base + 8);
    const std::size_t end = file.size() - kIndexChecksumSize;
    const std::size_t kept_count = git_index_entrycount(index);

    // Both lists are sorted by path bytes (stage 0 only, so no path repeats): walk them side by side.
    std::deque<std::string> removed;
    std::deque<std::pair<std::string, git_index_entry>> put;
    std::size_t at = kIndexHeaderSize;
    std::size_t k = 0;
    std::string_view previous;
    for (std::size_t n = 0; n < count; ++n) {
        auto entry = read_entry(base, at, end, version);
        if (!entry || git_index_entry_stage(&entry->entry) != 0 || (n > 0 && !(previous < entry->path))) return false;
        previous = entry->path;
        for (;;) {
            const git_index_entry* kept = k < kept_count ? git_index_get_byindex(index, k) : nullptr;
            if (kept != nullptr && git_index_entry_stage(kept) != 0) return false;
            const int order = kept == nullptr ? 1 : std::string_view(kept->path).compare(entry->path);
            if (order < 0) {
                removed.emplace_back(kept->path);
                ++k;
                continue;
            }
            if (order > 0 || !same_entry(*kept, *entry)) put.emplace_back(std::string(entry->path), entry->entry);
            if (order == 0) ++k;
            break;
        }
        if (removed.size() + put.size() > kMostChanges) return false;
    }
    for (; k < kept_count; ++k) {
        const git_index_entry* kept = git_index_get_byindex(index, k);
        if (git_index_entry_stage(kept) != 0) return false;
        removed.emplace_back(kept->path);
    }
    if (removed.size() + put.size() > kMostChanges || !extensions_ignorable(base, at, end)) return false;

    // Removals first: a file may have become a folder of the same name or the other way round.
    for (const auto& path : removed)
        if (git_index_remove(index, path.c_str(), 0) != 0) return false;
    for (auto& [path, entry] : put) {
        entry.path = path.c_str();
        if (git_index_add(index, &entry) != 0) return false;
    }
    return git_index_entrycount(index) == count;
}

}  // namespace lurvik
