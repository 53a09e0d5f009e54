/*
 * Gathers the folders a git layout names, resolved through realpath and kept once each if they lie
 * inside the root. The listing starts and ends with the root's own layout, while the check for one
 * path also adds the layouts met on the way down to it. Nothing is kept between calls.
 */
#include "fs_ops/git_folders.h"

#include <stdlib.h>

#include <algorithm>
#include <optional>

#include "base/path_text.h"
#include "fs_ops/git_read_files.h"

namespace lurvik::fs_ops {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> real_path(const fs::path& p) {
    // Fails for a path that does not exist, so such a folder is passed over; on success the buffer
    // is ours to free.
    char* real = ::realpath(p.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    fs::path out(real);
    ::free(real);
    return out;
}

// The layout's folders that lie inside the root, as the kernel names them.
void add_folders_inside(const GitLayout& layout, const fs::path& root, std::vector<fs::path>& out) {
    for (const fs::path* dir : {&layout.gitdir, &layout.common_dir}) {
        auto real = real_path(*dir);
        if (!real || !path_within(root.native(), real->native())) continue;
        if (std::find(out.begin(), out.end(), *real) == out.end()) out.push_back(std::move(*real));
    }
}

}  // namespace

std::vector<fs::path> git_folders_inside(const fs::path& canonical_root) {
    std::vector<fs::path> out;
    if (auto layout = find_git_layout(canonical_root)) add_folders_inside(*layout, canonical_root, out);
    // Only the last component counts: "/w/.git" goes, "/w/.git/modules/x" stays.
    std::erase_if(out, [](const fs::path& dir) { return dir.filename() == ".git"; });
    return out;
}

bool lies_in_git_folder(const fs::path& canonical_root, const fs::path& where) {
    std::vector<fs::path> folders;
    if (auto layout = find_git_layout(canonical_root)) add_folders_inside(*layout, canonical_root, folders);
    // The folders on the way below the root that hold a ".git" of their own.
    const fs::path rel = where.lexically_relative(canonical_root);
    fs::path at = canonical_root;
    // The last component is left out: for "a/b/c", "a/.git" and "a/b/.git" are looked at, not
    // "a/b/c/.git".
    for (auto part = rel.begin(); part != rel.end() && std::next(part) != rel.end(); ++part) {
        // A leading ".." means `where` is outside the root.
        if (*part == "." || *part == "..") break;
        at /= *part;
        if (auto layout = layout_of_dot_git(at / ".git")) add_folders_inside(*layout, canonical_root, folders);
    }
    for (const auto& dir : folders)
        if (path_within(dir.native(), where.native())) return true;
    return false;
}

}  // namespace lurvik::fs_ops
