/*
 * Maps git's commit-graph files into memory and answers lookups straight from the mapped bytes.
 * Opening a layer checks its header, chunk table, fanout order and table sizes once, so later
 * lookups can index the tables without checking every read again. A search by id goes through the
 * layers in turn and gives a position counted across all of them; turning a position back into an
 * id or an entry starts by finding the layer that covers it. Layers are opened base first, because
 * each one needs to know how many layers and commits lie beneath it.
 */
#include "git_graph/commit_graph_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "base/file_io.h"

namespace lurvik {

namespace {

constexpr std::size_t kHashSize = GIT_OID_RAWSZ;  // SHA-1 only
// One row is the 20-byte hash, two 4-byte parent fields, and 8 bytes that pack level and commit
// time: 36 bytes.
constexpr std::size_t kCdatSize = kHashSize + 16;
constexpr std::uint32_t kParentNone = 0x70000000;
constexpr std::uint32_t kOctopus = 0x80000000;
// A chain names one layer per line: far fewer than this allows.
constexpr std::size_t kChainLimit = 1u << 20;

std::uint32_t be32(const unsigned char* p) {
    // The bytes are widened before shifting; an unsigned char would promote to int, where a high
    // byte shifted by 24 reaches the sign bit.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

// Reads the four letters and leaves out the terminating zero: "OIDF" becomes 0x4F494446, the same
// number be32 gives for the id in a table row.
std::uint32_t chunk_id(const char (&s)[5]) { return be32(reinterpret_cast<const unsigned char*>(s)); }

}  // namespace

CommitGraphFile::Mapping::~Mapping() {
    // `data` is null until the mapping succeeds. Layers hold the mapping by shared_ptr, so their
    // raw table pointers stay valid until the last owner goes.
    if (data) ::munmap(const_cast<unsigned char*>(data), size);
}

std::optional<CommitGraphFile::Layer> CommitGraphFile::open_layer(const std::filesystem::path& file, std::size_t bases,
                                                                  std::uint32_t base) {
    // A named pipe in its place must not hang the reader.
    const int fd = open_regular_file_at(AT_FDCWD, file.c_str());
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // 56 bytes is the header plus four table rows: the three required chunks and the closing row.
    if (::fstat(fd, &st) != 0 || st.st_size < 8 + 12 * 4 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // The mapping stays valid without its descriptor, which is therefore closed whether or not
    // mmap succeeded.
    void* addr = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (addr == MAP_FAILED) return std::nullopt;

    Layer layer;
    // Once the Mapping owns the address, each early return below unmaps the file through its
    // destructor.
    layer.map = std::make_shared<Mapping>();
    layer.map->data = static_cast<const unsigned char*>(addr);
    layer.map->size = static_cast<std::size_t>(st.st_size);
    layer.base = base;
    const unsigned char* d = layer.map->data;
    const std::size_t size = layer.map->size;

    // Header: "CGPH", version 1, hash version 1 (SHA-1), chunk count, base graph count.
    if (std::memcmp(d, "CGPH", 4) != 0 || d[4] != 1 || d[5] != 1 || d[7] != bases) return std::nullopt;
    const std::size_t chunks = d[6];
    // The table has one row more than there are chunks; with 4 chunks it ends at 8 + 5 * 12 = 68.
    const std::size_t table_end = 8 + (chunks + 1) * 12;
    if (table_end > size) return std::nullopt;

    std::uint64_t oidf = 0, oidl = 0, oidl_end = 0, cdat = 0, cdat_end = 0, edge = 0, edge_end = 0;
    for (std::size_t i = 0; i < chunks; ++i) {
        const unsigned char* row = d + 8 + i * 12;
        const std::uint32_t id = be32(row);
        // A chunk ends where the next row's chunk starts, and that offset lies 12 + 4 bytes on.
        // For the last chunk it comes from the closing row.
        const std::uint64_t start = be64(row + 4), end = be64(row + 16);
        if (start < table_end || end < start || end > size) return std::nullopt;
        if (id == chunk_id("OIDF")) oidf = start;
        else if (id == chunk_id("OIDL")) {
            oidl = start;
            oidl_end = end;
        } else if (id == chunk_id("CDAT")) {
            cdat = start;
            cdat_end = end;
        } else if (id == chunk_id("EDGE")) {
            edge = start;
            edge_end = end;
        }
    }
    // Zero can stand for "not seen" because a start below table_end was refused above. EDGE may be
    // absent.
    if (!oidf || !oidl || !cdat || oidf + 256 * 4 > size) return std::nullopt;
    layer.fanout = d + oidf;
    layer.count = be32(layer.fanout + 255 * 4);
    for (int i = 1; i < 256; ++i)
        if (be32(layer.fanout + i * 4) < be32(layer.fanout + (i - 1) * 4)) return std::nullopt;
    // With exact sizes, an index below `count` stays inside both tables.
    if (oidl_end - oidl != std::uint64_t{layer.count} * kHashSize ||
        cdat_end - cdat != std::uint64_t{layer.count} * kCdatSize)
        return std::nullopt;
    // Positions must stay below the "no parent" mark, or a real parent could be mistaken for it.
    // The sum is taken in 64 bits so it cannot wrap.
    if (std::uint64_t{base} + layer.count >= kParentNone) return std::nullopt;
    layer.ids = d + oidl;
    layer.cdat = d + cdat;
    if (edge) {
        layer.edges = d + edge;
        layer.edge_count = (edge_end - edge) / 4;
    }
    return layer;
}

std::optional<CommitGraphFile> CommitGraphFile::open(const std::filesystem::path& common_dir) {
    const std::filesystem::path info = common_dir / "objects" / "info";
    CommitGraphFile g;
    if (auto single = open_layer(info / "commit-graph", 0, 0)) {
        g.count_ = single->count;
        g.layers_.push_back(std::move(*single));
        return g;
    }
    auto chain_text = read_whole_file(info / "commit-graphs" / "commit-graph-chain", kChainLimit);
    if (!chain_text) return std::nullopt;
    std::istringstream chain(*chain_text);
    for (std::string hash; std::getline(chain, hash);) {
        if (hash.size() != 2 * kHashSize || hash.find_first_not_of("0123456789abcdef") != std::string::npos)
            return std::nullopt;
        // The layers opened so far are the base count this file must declare, and their commits
        // fix its first position: on top of 300 commits it starts at 300.
        auto layer = open_layer(info / "commit-graphs" / ("graph-" + hash + ".graph"), g.layers_.size(), g.count_);
        if (!layer) return std::nullopt;
        g.count_ += layer->count;
        g.layers_.push_back(std::move(*layer));
    }
    if (g.layers_.empty()) return std::nullopt;
    return g;
}

const CommitGraphFile::Layer* CommitGraphFile::layer_of(std::uint32_t pos) const {
    for (const Layer& l : layers_)
        if (pos >= l.base && pos - l.base < l.count) return &l;
    return nullptr;
}

std::optional<std::uint32_t> CommitGraphFile::find(const git_oid& id) const {
    const unsigned first = id.id[0];
    for (const Layer& l : layers_) {
        // Fanout slot b counts the ids whose first byte is at most b, so the slots for first - 1
        // and first bound the range to search.
        std::uint32_t lo = first == 0 ? 0 : be32(l.fanout + (first - 1) * 4);
        std::uint32_t hi = be32(l.fanout + first * 4);
        if (hi > l.count) continue;
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            const int c = std::memcmp(l.ids + std::size_t{mid} * kHashSize, id.id, kHashSize);
            if (c == 0) return l.base + mid;
            if (c < 0) lo = mid + 1;
            else hi = mid;
        }
    }
    return std::nullopt;
}

git_oid CommitGraphFile::id_at(std::uint32_t pos) const {
    git_oid id{};
    if (const Layer* l = layer_of(pos)) git_oid_fromraw(&id, l->ids + std::size_t{pos - l->base} * kHashSize);
    return id;
}

std::optional<CommitGraphFile::Entry> CommitGraphFile::entry(std::uint32_t pos) const {
    const Layer* l = layer_of(pos);
    if (!l) return std::nullopt;
    const unsigned char* row = l->cdat + std::size_t{pos - l->base} * kCdatSize + kHashSize;
    Entry e;
    const std::uint32_t p1 = be32(row), p2 = be32(row + 4);
    const std::uint32_t hi = be32(row + 8), lo = be32(row + 12);
    // The level takes the upper 30 bits and the time the other 34: hi = 13 means level 3 and a
    // time of 2^32 + lo.
    e.level = hi >> 2;
    e.commit_time = static_cast<std::int64_t>((std::uint64_t{hi & 3} << 32) | lo);
    if (e.level == 0) return std::nullopt;

    auto add = [&](std::uint32_t p) {
        // Checked against the whole graph, not this layer, since a parent may sit in a layer
        // below.
        if (p >= count_) return false;
        e.parents.push_back(p);
        return true;
    };
    if (p1 != kParentNone) {
        if (!add(p1)) return std::nullopt;
        if (p2 != kParentNone) {
            if (p2 & kOctopus) {
                // Second and later parents are listed in this layer's EDGE chunk; the
                // last one has the top bit set.
                for (std::size_t i = p2 & ~kOctopus;; ++i) {
                    if (!l->edges || i >= l->edge_count) return std::nullopt;
                    const std::uint32_t v = be32(l->edges + i * 4);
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
