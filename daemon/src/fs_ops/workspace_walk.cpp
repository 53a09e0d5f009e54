#include "fs_ops/workspace_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "base/file_io.h"
#include "base/text_units.h"
#include "base/text_utf8.h"
#include "fs_ops/git_folders.h"
#include "fs_ops/git_read_files.h"
#include "fs_ops/user_excludes.h"
#include "os/folder_descent.h"

namespace lurvik::fs_ops {

namespace fs = std::filesystem;

bool is_heavy_vendor_name(std::string_view name) {
    static constexpr std::string_view names[] = {"node_modules", "target", "dist",        "venv",
                                                 ".venv",        ".next",  "__pycache__", ".pytest_cache"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

struct IgnoreStack::Level {
    // Paths of this level's entries are matched relative to the level's folder: for folders of
    // the walk that is `rel` minus the first `strip` bytes; for folders above the root it is
    // `lead` followed by `rel`.
    std::size_t strip = 0;
    std::string lead;
    bool above_root = false;
    bool has_git = false;
    GitignoreRules dot_ignore;
    GitignoreRules gitignore;
    GitignoreRules exclude;  // the repository's info/exclude, on the level that holds ".git"
};

namespace {

// Where a ".git" entry keeps the repository's info/exclude: in the folder itself, or for a
// ".git" file (linked worktree, submodule) in the folder it points to, or that one's common dir.
fs::path exclude_file_for(const fs::path& dotgit) {
    auto layout = layout_of_dot_git(dotgit);
    return layout ? layout->common_dir / "info" / "exclude" : fs::path();
}

// The user's global excludes, from the configuration of the repository holding `root` (else the
// user's own).
fs::path global_excludes_file(const fs::path& root, const Environment& environment) {
    // Opening the repository reads its own files and the configuration: one that is a named pipe
    // would hang git. Then it is not asked, and the default place stands.
    if (find_unreadable_git_file(root, environment)) return user_excludes_file(nullptr, environment);
    git_libgit2_init();
    git_config* cfg = nullptr;
    git_repository* repo = nullptr;
    if (git_repository_open_ext(&repo, root.c_str(), 0, nullptr) == 0) {
        git_repository_config_snapshot(&cfg, repo);
    } else {
        git_config* live = nullptr;
        if (git_config_open_default(&live) == 0) {
            git_config_snapshot(&cfg, live);
            git_config_free(live);
        }
    }
    fs::path result = user_excludes_file(cfg, environment);
    git_config_free(cfg);
    git_repository_free(repo);
    git_libgit2_shutdown();
    return result;
}

bool entry_exists(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

IgnoreStack::IgnoreStack(const fs::path& root, bool git_ignores, const Environment& environment, bool dot_ignores)
    : git_ignores_(git_ignores), dot_ignores_(dot_ignores) {
    // Folders above the root, outermost first. Their .gitignore counts only up to the repository
    // top, which the match order takes care of.
    std::vector<fs::path> ancestors;
    for (fs::path p = root; p.has_relative_path() && p.parent_path() != p;) {
        p = p.parent_path();
        ancestors.push_back(p);
    }
    std::reverse(ancestors.begin(), ancestors.end());
    for (const auto& dir : ancestors) {
        auto level = std::make_unique<Level>();
        level->above_root = true;
        std::error_code ec;
        fs::path rel = fs::relative(root, dir, ec);
        level->lead = rel.string() + "/";
        level->has_git = entry_exists(dir / ".git");
        if (dot_ignores_) level->dot_ignore.add_file(dir / ".ignore");
        if (git_ignores_) {
            level->gitignore.add_file(dir / ".gitignore");
            if (level->has_git) {
                if (auto ex = exclude_file_for(dir / ".git"); !ex.empty()) level->exclude.add_file(ex);
            }
        }
        levels_.push_back(std::move(level));
    }
    if (git_ignores_) {
        if (auto g = global_excludes_file(root, environment); !g.empty()) global_.add_file(g);
    }
}

IgnoreStack::~IgnoreStack() = default;

void IgnoreStack::push(const std::string& rel_dir, int dir_fd, const fs::path& abs_dir, bool has_git) {
    auto level = std::make_unique<Level>();
    level->strip = rel_dir.empty() ? 0 : rel_dir.size() + 1;
    level->has_git = has_git;
    if (dot_ignores_) level->dot_ignore.add_file_at(dir_fd, ".ignore");
    if (git_ignores_) {
        level->gitignore.add_file_at(dir_fd, ".gitignore");
        struct stat st {};
        if (has_git && ::fstatat(dir_fd, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode)) level->exclude.add_file_at(dir_fd, ".git/info/exclude");
            else if (auto ex = exclude_file_for(abs_dir / ".git"); !ex.empty()) level->exclude.add_file(ex);
        }
    }
    levels_.push_back(std::move(level));
}

void IgnoreStack::pop() { levels_.pop_back(); }

IgnoreMatch IgnoreStack::match(std::string_view rel, bool is_dir) const {
    std::string joined;
    auto subject = [&](const Level& l) -> std::string_view {
        if (!l.above_root) return rel.substr(std::min(l.strip, rel.size()));
        joined.assign(l.lead);
        joined.append(rel);
        return joined;
    };
    // ".ignore" files first, innermost folder first.
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
        const Level& l = **it;
        if (l.dot_ignore.empty()) continue;
        if (auto m = l.dot_ignore.match(subject(l), is_dir); m != IgnoreMatch::None) return m;
    }
    if (!git_ignores_) return IgnoreMatch::None;
    // Git's rules apply only inside a repository, and stop at its top folder.
    const Level* top = nullptr;
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
        if ((*it)->has_git) {
            top = it->get();
            break;
        }
    }
    if (!top) return IgnoreMatch::None;
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
        const Level& l = **it;
        if (!l.gitignore.empty()) {
            if (auto m = l.gitignore.match(subject(l), is_dir); m != IgnoreMatch::None) return m;
        }
        if (&l == top) break;
    }
    if (auto m = top->exclude.match(subject(*top), is_dir); m != IgnoreMatch::None) return m;
    return global_.match(subject(*top), is_dir);
}

// Depth first with an explicit stack: one folder open at a time and no recursion, so a
// deeply nested tree costs neither stack nor a descriptor per level.
class Walker {
public:
    Walker(const fs::path& root, const WalkOptions& options, const Environment& environment)
        : root_(root), options_(options), stack_(root, options.git_ignores, environment) {}

    std::vector<WalkedFile> run() {
        int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return {};
        // The repository's git folders of other names are passed over as ".git" is.
        if (char* canonical = ::realpath(root_.c_str(), nullptr)) {
            for (const auto& dir : git_folders_inside(canonical))
                if (struct stat st; ::stat(dir.c_str(), &st) == 0) git_folders_.emplace_back(st.st_dev, st.st_ino);
            ::free(canonical);
        }
        std::string rel;
        std::string abs = root_.string();
        std::vector<Frame> frames;
        if (!enter(fd, rel, abs, frames)) {
            ::close(fd);
            return {};
        }
        while (!frames.empty()) {
            if (full()) {
                ::close(fd);
                break;
            }
            Frame& top = frames.back();
            if (top.next == top.entries.size()) {
                stack_.pop();
                rel.resize(top.rel_len);
                abs.resize(top.abs_len);
                const FolderIdentity parent = top.parent;
                const bool has_parent = frames.size() > 1;
                frames.pop_back();
                if (!has_parent) {
                    ::close(fd);
                    break;
                }
                fd = reopen_parent(fd, parent);
                if (fd < 0) break;  // the tree moved under the walk: what was found stands
                continue;
            }
            const Entry e = std::move(top.entries[top.next++]);
            const std::size_t rel_len = rel.size(), abs_len = abs.size();
            if (!rel.empty()) rel += '/';
            rel += e.name;
            abs += '/';
            abs += e.name;
            bool descended = false;
            if (stack_.match(rel, e.is_dir) != IgnoreMatch::Ignore) {
                if (e.is_file) {
                    out_.push_back(WalkedFile{lossy_utf8(rel), abs, rel});
                } else {
                    const int sub = ::openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (sub >= 0) {
                        FolderIdentity here;
                        if (folder_identity(fd, here)) {
                            ::close(fd);
                            fd = sub;
                            descended = enter(fd, rel, abs, frames, here, rel_len, abs_len);
                            if (!descended) {
                                // Unreadable: back to where we were.
                                fd = reopen_parent(fd, here);
                                if (fd < 0) break;
                            }
                        } else {
                            ::close(sub);
                        }
                    }
                }
            }
            if (!descended) {
                rel.resize(rel_len);
                abs.resize(abs_len);
            }
        }
        return std::move(out_);
    }

private:
    struct Entry {
        std::string name;
        bool is_dir;
        bool is_file;
        // Sort key: folders as "name/" so that the walk yields paths in byte order.
        bool operator<(const Entry& o) const {
            const std::size_t n = std::min(name.size(), o.name.size());
            const int c = name.compare(0, n, o.name, 0, n);
            if (c != 0) return c < 0;
            auto at = [](const Entry& e, std::size_t i) -> int {
                if (i < e.name.size()) return static_cast<unsigned char>(e.name[i]);
                return e.is_dir ? '/' : -1;
            };
            return at(*this, n) < at(o, n);
        }
    };

    // One folder being walked: its entries not yet visited, where the path texts end
    // above it, and the identity of its parent for the way back.
    struct Frame {
        std::vector<Entry> entries;
        std::size_t next = 0;
        std::size_t rel_len = 0, abs_len = 0;
        FolderIdentity parent;
    };

    bool full() const { return out_.size() >= options_.max_files; }

    // Reads the folder open at `fd` (kept open) and pushes its frame; false when it cannot
    // be read.
    bool enter(int fd, const std::string& rel, const std::string& abs, std::vector<Frame>& frames,
               FolderIdentity parent = {}, std::size_t rel_len = 0, std::size_t abs_len = 0) {
        const int listing = ::dup(fd);
        if (listing < 0) return false;
        DIR* dir = ::fdopendir(listing);
        if (!dir) {
            ::close(listing);
            return false;
        }
        Frame frame;
        frame.parent = parent;
        frame.rel_len = rel_len;
        frame.abs_len = abs_len;
        bool has_git = false;
        while (dirent* d = ::readdir(dir)) {
            const std::string_view name(d->d_name);
            if (name == "." || name == "..") continue;
            if (name == ".git") {
                has_git = true;
                continue;
            }
            if (name == ".DS_Store" || is_heavy_vendor_name(name)) continue;
            if (!options_.include_hidden && name.front() == '.') continue;
            unsigned char type = d->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type != DT_DIR && type != DT_REG) continue;
            if (type == DT_DIR && !git_folders_.empty()) {
                struct stat st;
                if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                    std::find(git_folders_.begin(), git_folders_.end(), std::pair(st.st_dev, st.st_ino)) !=
                        git_folders_.end())
                    continue;
            }
            frame.entries.push_back(Entry{std::string(name), type == DT_DIR, type == DT_REG});
        }
        ::closedir(dir);
        std::sort(frame.entries.begin(), frame.entries.end());
        stack_.push(rel, fd, abs, has_git);
        frames.push_back(std::move(frame));
        return true;
    }

    fs::path root_;
    WalkOptions options_;
    IgnoreStack stack_;
    std::vector<WalkedFile> out_;
    std::vector<std::pair<dev_t, ino_t>> git_folders_;
};

std::vector<WalkedFile> walk_workspace_files(const fs::path& root, const WalkOptions& options,
                                             const Environment& environment) {
    if (options.max_files == 0) return {};
    return Walker(root, options, environment).run();
}

}  // namespace lurvik::fs_ops
