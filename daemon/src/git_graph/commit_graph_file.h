#pragma once
// Read-only view of git's commit-graph (objects/info/commit-graph, or the split chain in
// objects/info/commit-graphs): for each commit it lists the parents, the commit time and
// the topological level, so history can be walked without reading commit objects. A
// graph that is missing or malformed in any checked way is simply not used.

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace lurvik {

class CommitGraphFile {
public:
    struct Entry {
        std::vector<std::uint32_t> parents;  // positions in the graph, in parent order
        std::int64_t commit_time = 0;
        std::uint32_t level = 0;  // topological level: 1 for roots, above every parent's otherwise
    };

    // The graph of the repository whose common folder is `common_dir`; none when absent
    // or unusable. A single file wins over a chain, as in git.
    static std::optional<CommitGraphFile> open(const std::filesystem::path& common_dir);

    // Commits in all layers together; positions run across layers, base layer first.
    std::uint32_t size() const { return count_; }
    std::optional<std::uint32_t> find(const git_oid& id) const;
    git_oid id_at(std::uint32_t pos) const;
    // None when the entry is inconsistent (a parent position out of range, a broken
    // octopus list, a level of 0 that says levels were not computed).
    std::optional<Entry> entry(std::uint32_t pos) const;

private:
    struct Mapping {
        const unsigned char* data = nullptr;
        std::size_t size = 0;
        Mapping() = default;
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        ~Mapping();
    };
    struct Layer {
        std::shared_ptr<Mapping> map;
        std::uint32_t base = 0;  // position of this layer's first commit
        std::uint32_t count = 0;
        const unsigned char* fanout = nullptr;
        const unsigned char* ids = nullptr;
        const unsigned char* cdat = nullptr;
        const unsigned char* edges = nullptr;
        std::size_t edge_count = 0;
    };
    static std::optional<Layer> open_layer(const std::filesystem::path& file, std::size_t bases, std::uint32_t base);
    const Layer* layer_of(std::uint32_t pos) const;

    std::vector<Layer> layers_;
    std::uint32_t count_ = 0;
};

}  // namespace lurvik
