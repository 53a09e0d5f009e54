/*
 * Maps git's commit-graph file read-only and answers lookups straight from the mapped bytes.
 * Opening checks the header, the chunk table and the chunk lengths once, and the lookups rely on
 * those checks for their pointer arithmetic. A commit is known by its position in the sorted id
 * list: a binary search turns an id into a position, and that position indexes the commit rows,
 * whose parents are positions again. The object owns the mapping, so its chunk pointers are valid
 * only while it lives.
 */
#include "commit_graph_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace lurvik {

namespace {

constexpr std::size_t kHashSize = GIT_OID_RAWSZ;  // SHA-1 only
constexpr std::size_t kCdatSize = kHashSize + 16;
constexpr std::uint32_t kParentNone = 0x70000000;
constexpr std::uint32_t kOctopus = 0x80000000;

// Assembles the value byte by byte, so neither host byte order nor alignment in the mapping
// matters. Widening before the shift keeps a first byte of 0x80 or more out of the sign bit of an
// int.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

// Takes four letters plus the terminating NUL and reads only the letters, so "OIDF" becomes
// 0x4F494446, comparable with an id read from the table.
std::uint32_t chunk_id(const char (&s)[5]) {
    return be32(reinterpret_cast<const unsigned char*>(s));
}

}  // namespace

CommitGraphFile::CommitGraphFile(CommitGraphFile&& o) noexcept { *this = std::move(o); }

CommitGraphFile& CommitGraphFile::operator=(CommitGraphFile&& o) noexcept {
    if (this != &o) {
        if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
        // The mapping stays at its address, so the chunk pointers can be copied as they are;
        // nulling the source's pointer leaves one owner to unmap it.
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        count_ = o.count_;
        fanout_ = o.fanout_;
        ids_ = o.ids_;
        cdat_ = o.cdat_;
        edges_ = o.edges_;
        edge_count_ = o.edge_count_;
    }
    return *this;
}

CommitGraphFile::~CommitGraphFile() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
}

std::optional<CommitGraphFile> CommitGraphFile::open(const std::filesystem::path& common_dir) {
    const std::filesystem::path file = common_dir / "objects" / "info" / "commit-graph";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // The least useful size is the 8-byte header plus four 12-byte table rows: the three required
    // chunks and the closing row.
    if (::fstat(fd, &st) != 0 || st.st_size < 8 + 12 * 4 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return std::nullopt;

    // From here on the object owns the mapping, so each early return below unmaps it through the
    // destructor.
    CommitGraphFile g;
    g.data_ = static_cast<const unsigned char*>(map);
    g.size_ = static_cast<std::size_t>(st.st_size);
    const unsigned char* d = g.data_;

    // Header: "CGPH", version 1, hash version 1 (SHA-1), chunk count, base graph count.
    if (std::memcmp(d, "CGPH", 4) != 0 || d[4] != 1 || d[5] != 1 || d[7] != 0) return std::nullopt;
    const std::size_t chunks = d[6];
    const std::size_t table_end = 8 + (chunks + 1) * 12;
    if (table_end > g.size_) return std::nullopt;

    std::size_t oidf = 0, oidl = 0, oidl_end = 0, cdat = 0, cdat_end = 0, edge = 0, edge_end = 0;
    for (std::size_t i = 0; i < chunks; ++i) {
        const unsigned char* row = d + 8 + i * 12;
        const std::uint32_t id = be32(row);
        // A chunk ends where the next row's chunk starts; the extra closing row counted in
        // table_end gives the last chunk its end.
        const std::uint64_t start = be64(row + 4), end = be64(row + 16);
        if (start < table_end || end < start || end > g.size_) return std::nullopt;
        if (id == chunk_id("OIDF")) oidf = start;
        else if (id == chunk_id("OIDL")) { oidl = start; oidl_end = end; }
        else if (id == chunk_id("CDAT")) { cdat = start; cdat_end = end; }
        else if (id == chunk_id("EDGE")) { edge = start; edge_end = end; }
        else if (id == chunk_id("BASE")) return std::nullopt;
    }
    // Zero can mean "not found" because an accepted chunk starts at or after table_end.
    if (!oidf || !oidl || !cdat || oidf + 256 * 4 > g.size_) return std::nullopt;
    g.fanout_ = d + oidf;
    g.count_ = be32(g.fanout_ + 255 * 4);
    // Counts that never fall keep each bucket's bounds within the total in the last slot.
    for (int i = 1; i < 256; ++i)
        if (be32(g.fanout_ + i * 4) < be32(g.fanout_ + (i - 1) * 4)) return std::nullopt;
    if (oidl_end - oidl != std::uint64_t{g.count_} * kHashSize || cdat_end - cdat != std::uint64_t{g.count_} * kCdatSize)
        return std::nullopt;
    g.ids_ = d + oidl;
    g.cdat_ = d + cdat;
    if (edge) {
        g.edges_ = d + edge;
        g.edge_count_ = (edge_end - edge) / 4;
    }
    return g;
}

std::optional<std::uint32_t> CommitGraphFile::find(const git_oid& id) const {
    const unsigned first = id.id[0];
    // With fanout 10 for byte 4 and 13 for byte 5, an id starting with 5 is sought at positions 10
    // to 12.
    std::uint32_t lo = first == 0 ? 0 : be32(fanout_ + (first - 1) * 4);
    std::uint32_t hi = be32(fanout_ + first * 4);
    if (hi > count_) return std::nullopt;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        const int c = std::memcmp(ids_ + std::size_t{mid} * kHashSize, id.id, kHashSize);
        if (c == 0) return mid;
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return std::nullopt;
}

git_oid CommitGraphFile::id_at(std::uint32_t pos) const {
    git_oid id;
    git_oid_fromraw(&id, ids_ + std::size_t{pos} * kHashSize);
    return id;
}

std::optional<CommitGraphFile::Entry> CommitGraphFile::entry(std::uint32_t pos) const {
    if (pos >= count_) return std::nullopt;
    const unsigned char* row = cdat_ + std::size_t{pos} * kCdatSize + kHashSize;
    Entry e;
    const std::uint32_t p1 = be32(row), p2 = be32(row + 4);
    const std::uint32_t hi = be32(row + 8), lo = be32(row + 12);
    // The upper 30 bits are the level and the lower two extend the time: 13 gives level 3 and adds
    // 2^32 seconds.
    e.level = hi >> 2;
    e.commit_time = static_cast<std::int64_t>((std::uint64_t{hi & 3} << 32) | lo);
    if (e.level == 0) return std::nullopt;

    auto add = [&](std::uint32_t p) {
        if (p >= count_) return false;
        e.parents.push_back(p);
        return true;
    };
    if (p1 != kParentNone) {
        if (!add(p1)) return std::nullopt;
        if (p2 != kParentNone) {
            if (p2 & kOctopus) {
                // Second and later parents are listed in EDGE; the last one has the top bit.
                for (std::size_t i = p2 & ~kOctopus;; ++i) {
                    if (!edges_ || i >= edge_count_) return std::nullopt;
                    const std::uint32_t v = be32(edges_ + i * 4);
                    if (!add(v & ~kOctopus)) return std::nullopt;
                    if (v & kOctopus) break;
                }
            } else if (!add(p2)) {
                return std::nullopt;
            }
        }
    }
    return e;
}

}  // namespace lurvik
