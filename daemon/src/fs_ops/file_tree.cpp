#include "fs_ops/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "base/text_units.h"
#include "base/text_utf8.h"
#include "fs_ops/workspace_walk.h"

namespace lurvik::fs_ops {

namespace fs = std::filesystem;
using proto::fs::FileTreeNode;
using proto::fs::FileTreeNodeKind;

bool is_heavy_vendor_dir(std::string_view name) { return is_heavy_vendor_name(name); }

namespace {

struct TreeWalk {
    bool include_hidden;
    GitignoreRules rules;
    const StatusMap& statuses;
    std::unordered_map<std::string, std::uint64_t> folder_sums;  // folder path -> hunks below it
    std::size_t budget = kTreeNodeBudget;

    struct Entry {
        std::string raw;   // name bytes
        std::string text;  // name as text
        std::string lower;
        bool is_dir;
    };

    static std::string path_text(std::string_view raw_rel) {
        std::string t = lossy_utf8(raw_rel);
        std::replace(t.begin(), t.end(), '\\', '/');
        return t;
    }

    bool hidden_or_ignored(const Entry& e, const std::string& raw_rel) const {
        if (e.raw.front() == '.') return true;
        if (rules.empty()) return false;
        return rules.match_path_or_parents(raw_rel, e.is_dir) == IgnoreMatch::Ignore;
    }

    // Lists one folder; `raw_rel` is its path relative to the root ("" for the root).
    Result<std::vector<FileTreeNode>> read_dir_nodes(int dir_fd, const std::string& raw_rel) {
        std::vector<FileTreeNode> nodes;
        if (budget == 0) {
            ::close(dir_fd);
            return nodes;
        }
        DIR* dir = ::fdopendir(dir_fd);
        if (!dir) {
            const int err = errno;
            ::close(dir_fd);
            return unexpected(DaemonError::from_errno(err));
        }
        std::vector<Entry> entries;
        errno = 0;
        while (dirent* d = ::readdir(dir)) {
            const std::string_view name(d->d_name);
            if (name == "." || name == ".." || name == ".git" || name == ".DS_Store") continue;
            bool is_dir = d->d_type == DT_DIR;
            if (d->d_type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                is_dir = S_ISDIR(st.st_mode);
            }
            Entry e{std::string(name), lossy_utf8(name), {}, is_dir};
            e.lower = unicode_lower(e.text);
            entries.push_back(std::move(e));
        }
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.is_dir != b.is_dir) return a.is_dir;
            if (a.lower != b.lower) return a.lower < b.lower;
            return a.raw < b.raw;
        });

        for (const Entry& e : entries) {
            if (budget == 0) break;
            const std::string child_raw = raw_rel.empty() ? e.raw : raw_rel + "/" + e.raw;
            const bool ignored = hidden_or_ignored(e, child_raw);
            if (ignored && !include_hidden) continue;
            --budget;
            FileTreeNode node;
            node.name = e.text;
            node.path = path_text(child_raw);
            node.ignored = ignored;
            if (!e.is_dir) {
                node.kind = FileTreeNodeKind::File;
                if (auto s = statuses.find(node.path); s != statuses.end()) node.git_status = s->second;
                if (auto h = folder_sums.find("\x01" + node.path); h != folder_sums.end()) node.unreviewed_hunks = h->second;
                nodes.push_back(std::move(node));
                continue;
            }
            node.kind = FileTreeNodeKind::Directory;
            if (auto h = folder_sums.find(node.path); h != folder_sums.end()) node.unreviewed_hunks = h->second;
            if (ignored && is_heavy_vendor_dir(e.raw)) {
                node.children.emplace();
            } else {
                const int sub = ::openat(::dirfd(dir), e.raw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) {
                    const int err = errno;
                    ::closedir(dir);
                    return unexpected(DaemonError::from_errno(err));
                }
                auto children = read_dir_nodes(sub, child_raw);
                if (!children) {
                    ::closedir(dir);
                    return unexpected(std::move(children).error());
                }
                node.children = std::move(*children);
            }
            nodes.push_back(std::move(node));
        }
        ::closedir(dir);
        return nodes;
    }
};

}  // namespace

Result<std::vector<FileTreeNode>> build_file_tree(const fs::path& root, bool include_hidden, const StatusMap& statuses,
                                                  const UnreviewedHunkMap& unreviewed) {
    TreeWalk walk{include_hidden, {}, statuses, {}};
    walk.rules.add_file(root / ".gitignore");
    walk.rules.add_file(root / ".git" / "info" / "exclude");
    // A folder's count covers every file of the map below it, listed or not. Files are keyed
    // with a leading \x01 so that a file and a folder of the same path never collide.
    for (const auto& [path, count] : unreviewed) {
        walk.folder_sums["\x01" + path] += count;
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            walk.folder_sums[path.substr(0, slash)] += count;
    }
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return unexpected(DaemonError::from_errno(errno));
    return walk.read_dir_nodes(fd, "");
}

std::vector<std::string> list_flat_files(const fs::path& root) {
    WalkOptions options;
    options.include_hidden = true;
    options.git_ignores = true;
    options.max_files = kFlatFileLimit;
    std::vector<std::string> out;
    for (auto& f : walk_workspace_files(root, options)) {
        std::replace(f.rel.begin(), f.rel.end(), '\\', '/');
        out.push_back(std::move(f.rel));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace lurvik::fs_ops
