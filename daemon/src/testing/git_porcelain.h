#pragma once
// What `git status` lists, the oracle the status tests compare with: its porcelain v1 entries,
// read from the NUL-separated form so any byte of a name survives.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/engine_test_support.h"

namespace lurvik::testing {

struct PorcelainEntry {
    char index = ' ';     // X: the index against HEAD ('?' for an untracked file)
    char worktree = ' ';  // Y: the working tree against the index
    std::string path;     // the new path of a rename
    std::optional<std::string> old_path;
    auto operator<=>(const PorcelainEntry&) const = default;
};

// `git status --porcelain=v1 -z -uall` in `root`, in git's order.
inline std::vector<PorcelainEntry> git_porcelain(const std::filesystem::path& root) {
    const auto fields = split_lines(sh(root, "git status --porcelain=v1 -z -uall"), '\0');
    std::vector<PorcelainEntry> out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        if (f.size() < 4) {
            ADD_FAILURE() << "unexpected porcelain field: " << f;
            continue;
        }
        PorcelainEntry e{f[0], f[1], f.substr(3), std::nullopt};
        // A rename or copy is followed by its old path.
        if ((e.index == 'R' || e.index == 'C') && i + 1 < fields.size()) e.old_path = fields[++i];
        out.push_back(std::move(e));
    }
    return out;
}

// The entries as "XY path" (", from old" for a rename), one a line, for messages and equality.
inline std::string porcelain_text(const std::vector<PorcelainEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        out += std::string{e.index, e.worktree, ' '} + e.path;
        if (e.old_path) out += ", from " + *e.old_path;
        out += '\n';
    }
    return out;
}

}  // namespace lurvik::testing
