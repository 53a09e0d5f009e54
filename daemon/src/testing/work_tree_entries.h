#pragma once
// What a work tree holds, for comparing two copies of a repository entry by entry.

#include <filesystem>
#include <map>
#include <string>

#include "testing/test_support.h"

namespace lurvik::testing {

// Every entry of a work tree outside its .git (a submodule's files included): its kind and, for a
// file, its bytes; a link as its target.
inline std::map<std::string, std::string> work_tree_entries(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).generic_string();
        if (rel == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        const auto st = it->symlink_status();
        if (fs::is_symlink(st)) out[rel] = "link " + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(st)) out[rel] = "folder";
        else out[rel] = "file " + slurp(it->path());
    }
    return out;
}

}  // namespace lurvik::testing
