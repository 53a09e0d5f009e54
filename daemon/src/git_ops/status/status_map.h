#pragma once
// The tree's git columns: each path git's status lists, with its one status.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "protocol/git.h"

namespace lurvik {

// Path in the working tree (repository-relative, as libgit2 reports it) to status, as `git status`
// gives it.
struct StatusMap : std::unordered_map<std::string, proto::git::GitFileStatus> {
    using unordered_map::unordered_map;

    // Entries git lists that one status per UTF-8 name leaves out, by path: those of a name that is
    // not UTF-8, and a staged deletion listed beside the untracked file at its path.
    std::unordered_map<std::string, std::uint64_t> listed_apart;

    // The staged renames' old paths, by new path: a workspace below the top lists a rename out of
    // its folder as the deletion of its file (workspace_scope.h).
    std::unordered_map<std::string, std::string> renamed_from;

    // How many entries git's status lists.
    std::uint64_t listed_entries() const {
        std::uint64_t n = size();
        for (const auto& [path, entries] : listed_apart) n += entries;
        return n;
    }
};

}  // namespace lurvik
