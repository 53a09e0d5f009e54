#pragma once
// Read-only view of git's commit-graph file (objects/info/commit-graph): for each
// commit it lists the parents, the commit time and the topological level, so history
// can be walked without reading commit objects. A file that is missing, split into a
// chain, or malformed in any checked way is simply not used.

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
        std::vector<std::uint32_t> parents;  // positions in this file, in parent order
        std::int64_t commit_time = 0;
        std::uint32_t level = 0;  // topological level: 1 for roots, above every parent's otherwise
    };

    // The file of the repository whose common folder is `common_dir`; none when absent
    // or unusable.
    static std::optional<CommitGraphFile> open(const std::filesystem::path& common_dir);

    CommitGraphFile(CommitGraphFile&&) noexcept;
    CommitGraphFile& operator=(CommitGraphFile&&) noexcept;
    ~CommitGraphFile();

    std::uint32_t size() const { return count_; }
    std::optional<std::uint32_t> find(const git_oid& id) const;
    git_oid id_at(std::uint32_t pos) const;
    // None when the entry is inconsistent (a parent position out of range, a broken
    // octopus list, a level of 0 that says levels were not computed).
    std::optional<Entry> entry(std::uint32_t pos) const;

private:
    CommitGraphFile() = default;
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::uint32_t count_ = 0;
    const unsigned char* fanout_ = nullptr;
    const unsigned char* ids_ = nullptr;
    const unsigned char* cdat_ = nullptr;
    const unsigned char* edges_ = nullptr;
    std::size_t edge_count_ = 0;
};

}  // namespace lurvik
