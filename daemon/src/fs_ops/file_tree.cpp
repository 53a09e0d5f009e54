#include "fs_ops/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <unordered_map>

#include "base/text_units.h"
#include "base/text_utf8.h"
#include "fs_ops/confined_entry.h"
#include "fs_ops/git_folders.h"
#include "fs_ops/workspace_walk.h"
#include "os/folder_descent.h"

namespace lurvik::fs_ops {

namespace fs = std::filesystem;
using proto::fs::FileTreeNode;
using proto::fs::FileTreeNodeKind;

bool is_heavy_vendor_dir(std::string_view name) { return is_heavy_vendor_name(name); }

namespace {

struct TreeWalk {
    bool include_hidden;
    IgnoreStack& ignores;  // one level per frame below
    const fs::path& root;
    const StatusMap& statuses;
    const UnreviewedHunkMap& unreviewed;                         // file path -> its hunks
    std::unordered_map<std::string, std::uint64_t> folder_sums;  // folder path -> hunks below it
    std::size_t budget = kTreeNodeBudget;
    bool truncated = false;
    // The repository's git folders of other names than ".git" (device, inode): left out as it is.
    std::vector<std::pair<dev_t, ino_t>> git_folders{};

    struct Entry {
        std::string raw;   // name bytes
        std::string text;  // name as text
        std::string lower;
        bool is_dir;
    };

    // A backslash is a byte of a name like any other: `x\y` and `x/y` are two files.
    static std::string path_text(std::string_view raw_rel) { return lossy_utf8(raw_rel); }

    // Folders this near the root keep their descriptor while the walk is below them; a deeper one
    // lets it go and is reopened through ".." on the way back, so a tree nested without end costs
    // no descriptor per level.
    static constexpr std::size_t kHeldFolders = 32;

    // Read straight into one buffer: a folder costs no descriptor copy and no stream of its own.
    std::vector<char> listing = std::vector<char>(64 * 1024);

    // The entries of the folder open at `fd`, not read from before, in the tree's order;
    // `has_git`: the folder holds a ".git" entry (which is no entry of the tree).
    Result<std::vector<Entry>> read_entries(int fd, bool& has_git) {
        has_git = false;
        std::vector<Entry> entries;
        for (;;) {
            const ssize_t got = ::getdents64(fd, listing.data(), listing.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                return unexpected(DaemonError::from_errno(errno));
            }
            if (got == 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* d = reinterpret_cast<const dirent64*>(listing.data() + at);
                at += d->d_reclen;
                const std::string_view name(d->d_name);
                if (name == ".git") has_git = true;
                if (name == "." || name == ".." || name == ".git" || name == ".DS_Store") continue;
                bool is_dir = d->d_type == DT_DIR;
                if (d->d_type == DT_UNKNOWN) {
                    struct stat st;
                    if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                    is_dir = S_ISDIR(st.st_mode);
                }
                if (is_dir && !git_folders.empty()) {
                    struct stat st;
                    if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                        std::find(git_folders.begin(), git_folders.end(), std::pair(st.st_dev, st.st_ino)) !=
                            git_folders.end())
                        continue;
                }
                Entry e{std::string(name), lossy_utf8(name), {}, is_dir};
                e.lower = unicode_lower(e.text);
                entries.push_back(std::move(e));
            }
        }
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.is_dir != b.is_dir) return a.is_dir;
            if (a.lower != b.lower) return a.lower < b.lower;
            return a.raw < b.raw;
        });
        return entries;
    }

    // One folder being listed: its entries not yet visited, the nodes made so far, and (below
    // the root) its own node, which takes those nodes as children when the folder is done.
    struct Frame {
        std::vector<Entry> entries;
        std::size_t next = 0;
        std::string raw_rel;
        std::vector<FileTreeNode> nodes;
        FileTreeNode self;
        UniqueFd fd;              // none while the walk is below it, past kHeldFolders
        FolderIdentity identity;  // what ".." must lead back to once `fd` was let go
        bool ignored = false;     // git leaves the folder out: everything below it too
    };

    // Enters the folder open at `frame.fd`: its entries and its ignore files.
    VoidResult enter(Frame& frame) {
        bool has_git = false;
        auto entries = read_entries(frame.fd.get(), has_git);
        if (!entries) return unexpected(std::move(entries).error());
        frame.entries = std::move(*entries);
        ignores.push(frame.raw_rel, frame.fd.get(), root / frame.raw_rel, has_git);
        return {};
    }

    // Hidden (a name beginning with "."), or left out by git's ignore rules as `git status
    // --ignored` shows it. Only the latter holds for what lies below.
    bool hidden(const Entry& e) const { return e.raw.front() == '.'; }
    bool git_ignored(const Frame& frame, const Entry& e, const std::string& raw_rel) const {
        return frame.ignored || ignores.match(raw_rel, e.is_dir) == IgnoreMatch::Ignore;
    }

    // Whether an entry of the folder not yet visited would have been listed.
    bool lists_more(const Frame& frame) const {
        for (std::size_t i = frame.next; i < frame.entries.size(); ++i) {
            const Entry& e = frame.entries[i];
            if (include_hidden ||
                (!hidden(e) && !git_ignored(frame, e, frame.raw_rel.empty() ? e.raw : frame.raw_rel + "/" + e.raw)))
                return true;
        }
        return false;
    }

    // Depth first with an explicit stack, no recursion: a deeply nested tree costs no stack.
    Result<std::vector<FileTreeNode>> walk(UniqueFd root) {
        std::vector<Frame> frames;
        {
            Frame first;
            first.fd = std::move(root);
            if (auto entered = enter(first); !entered) return unexpected(std::move(entered).error());
            frames.push_back(std::move(first));
        }
        for (;;) {
            Frame& top = frames.back();
            if (budget == 0 || top.next == top.entries.size()) {
                if (budget == 0 && !truncated) truncated = lists_more(top);
                if (frames.size() == 1) return std::move(top.nodes);
                Frame done = std::move(top);
                frames.pop_back();
                ignores.pop();
                done.self.children = std::move(done.nodes);
                Frame& parent = frames.back();
                parent.nodes.push_back(std::move(done.self));
                if (!parent.fd.valid()) {
                    parent.fd = UniqueFd(reopen_parent(done.fd.release(), parent.identity));
                    if (!parent.fd.valid()) return unexpected(DaemonError::from_errno(errno));
                }
                continue;
            }
            const Entry& e = top.entries[top.next++];
            const std::string child_raw = top.raw_rel.empty() ? e.raw : top.raw_rel + "/" + e.raw;
            const bool below_ignored = git_ignored(top, e, child_raw);
            const bool ignored = below_ignored || hidden(e);
            if (ignored && !include_hidden) continue;
            --budget;
            FileTreeNode node;
            node.name = e.text;
            node.path = path_text(child_raw);
            node.ignored = ignored;
            if (!e.is_dir) {
                node.kind = FileTreeNodeKind::File;
                if (auto s = statuses.find(node.path); s != statuses.end()) node.git_status = s->second;
                if (auto h = unreviewed.find(node.path); h != unreviewed.end()) node.unreviewed_hunks = h->second;
                top.nodes.push_back(std::move(node));
                continue;
            }
            node.kind = FileTreeNodeKind::Directory;
            if (auto h = folder_sums.find(node.path); h != folder_sums.end()) node.unreviewed_hunks = h->second;
            if (ignored && is_heavy_vendor_dir(e.raw)) {
                node.children.emplace();
                top.nodes.push_back(std::move(node));
                continue;
            }
            UniqueFd sub(::openat(top.fd.get(), e.raw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.valid()) {
                // Moved, removed or replaced since its folder was read: the rest of the tree is
                // still the answer.
                if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
                    ++budget;
                    continue;
                }
                return unexpected(DaemonError::from_errno(errno));
            }
            if (frames.size() >= kHeldFolders) {
                if (!folder_identity(top.fd.get(), top.identity)) return unexpected(DaemonError::from_errno(errno));
                top.fd = UniqueFd();
            }
            Frame frame;
            frame.raw_rel = child_raw;
            frame.self = std::move(node);
            frame.fd = std::move(sub);
            frame.ignored = below_ignored;
            // Out of budget the folder is still read (so an unreadable one fails), and only tells
            // whether the cut left entries out.
            if (auto entered = enter(frame); !entered) return unexpected(std::move(entered).error());
            frames.push_back(std::move(frame));
        }
    }
};

}  // namespace

Result<FileTreeListing> build_file_tree(const fs::path& root, bool include_hidden, const StatusMap& statuses,
                                        const UnreviewedHunkMap& unreviewed, const Environment& environment) {
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return unexpected(DaemonError::from_errno(errno));
    IgnoreStack ignores(root, true, environment, false);
    TreeWalk walk{include_hidden, ignores, root, statuses, unreviewed, {}};
    if (char* canonical = ::realpath(root.c_str(), nullptr)) {
        for (const auto& dir : git_folders_inside(canonical))
            if (struct stat st; ::stat(dir.c_str(), &st) == 0) walk.git_folders.emplace_back(st.st_dev, st.st_ino);
        ::free(canonical);
    }
    // A folder's count covers every file of the map below it, listed or not.
    for (const auto& [path, count] : unreviewed) {
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            walk.folder_sums[path.substr(0, slash)] += count;
    }
    auto nodes = walk.walk(std::move(fd));
    if (!nodes) return unexpected(std::move(nodes).error());
    return FileTreeListing{std::move(*nodes), walk.truncated};
}

FlatFileListing list_flat_files(const fs::path& root, const Environment& environment) {
    WalkOptions options;
    options.include_hidden = true;
    options.git_ignores = true;
    // One file past the limit tells whether the list is whole.
    options.max_files = kFlatFileLimit + 1;
    auto walked = walk_workspace_files(root, options, environment);
    FlatFileListing out;
    out.truncated = walked.size() > kFlatFileLimit;
    if (out.truncated) walked.resize(kFlatFileLimit);
    for (auto& f : walked) out.paths.push_back(std::move(f.rel));
    std::sort(out.paths.begin(), out.paths.end());
    return out;
}

}  // namespace lurvik::fs_ops
