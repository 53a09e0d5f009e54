#include "git_ops/status/unreported_stamp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <system_error>
#include <thread>

#include "os/folder_descent.h"

namespace lurvik {

namespace {

// Stands for a path that does not exist; a signature of stat data is never 0 or this.
constexpr std::uint64_t kAbsent = 1;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

std::int64_t ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

std::uint64_t signature(const struct stat& st, std::int64_t racy_from_ns) {
    if (std::max(ns(st.st_mtim), ns(st.st_ctim)) >= racy_from_ns) return 0;
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint64_t v : {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                            static_cast<std::uint64_t>(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                            static_cast<std::uint64_t>(ns(st.st_mtim)), static_cast<std::uint64_t>(ns(st.st_ctim))})
        h = mix(h, v);
    return h <= kAbsent ? kAbsent + 1 : h;
}

// Folders this near a walk's start keep their descriptor while the walk is below them; a deeper
// one lets it go and is reopened through ".." on the way back, so a tree nested without end costs
// no descriptor per level.
constexpr std::size_t kHeldFolders = 16;

// Lists the open folder `fd` into `folder`, and its subfolders in turn unless `deep` is false
// (their own signatures are set either way); `depth`: folders above it in this walk. One that
// cannot be read is unknown. Returns `fd`, still open for the caller to close, or -1 once it was
// let go and the folder could not be got back (moved meanwhile).
int walk(int fd, UnreportedStamp::Folder& folder, std::int64_t racy_from_ns, std::size_t depth, bool deep = true) {
    // Read straight into a buffer: no stream and no descriptor copy per folder.
    thread_local std::vector<char> listing(32 * 1024);
    for (bool done = false; !done;) {
        const ssize_t got = ::getdents64(fd, listing.data(), listing.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) folder.listed = false;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(listing.data() + at);
            at += e->d_reclen;
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                folder.files.emplace_back(name, 0);
                continue;
            }
            // What a nested repository's git folder holds is not listed: its coming and going moves
            // the folder holding it.
            if (S_ISDIR(st.st_mode) && name != ".git") {
                folder.folders.emplace_back();
                folder.folders.back().name = name;
                folder.folders.back().signature = signature(st, racy_from_ns);
            } else {
                folder.files.emplace_back(name, signature(st, racy_from_ns));
            }
        }
    }
    std::sort(folder.files.begin(), folder.files.end());
    std::sort(folder.folders.begin(), folder.folders.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    if (!deep) return fd;
    const bool held = depth < kHeldFolders;
    FolderIdentity identity;
    for (auto& sub : folder.folders) {
        if (fd < 0) {
            sub.listed = false;
            continue;
        }
        const int sub_fd = ::openat(fd, sub.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub_fd < 0) {
            sub.listed = false;
            continue;
        }
        if (!held) {
            if (!folder_identity(fd, identity)) {
                ::close(sub_fd);
                sub.listed = false;
                continue;
            }
            ::close(fd);
        }
        const int back = walk(sub_fd, sub, racy_from_ns, depth + 1);
        if (held) {
            if (back >= 0) ::close(back);
        } else {
            fd = back >= 0 ? reopen_parent(back, identity) : -1;
        }
    }
    return fd;
}

// Threads walking a stamp's folders at once: stat calls are most of it.
constexpr std::size_t kWalkThreads = 4;

std::string joined(const std::string& prefix, const std::string& name) {
    return prefix.empty() ? name : prefix + "/" + name;
}

bool is_rule_file(std::string_view name) { return name == ".gitignore" || name == ".gitattributes"; }

// Whether an ignore or attributes file differs between `was` (none: the folder is new) and `now`,
// or changed too lately to tell.
bool rules_differ(const UnreportedStamp::Folder* was, const UnreportedStamp::Folder& now) {
    const auto find = [](const auto& list, const std::string& name, auto name_of) -> decltype(&list[0]) {
        auto it = std::lower_bound(list.begin(), list.end(), name,
                                   [&](const auto& entry, const std::string& n) { return name_of(entry) < n; });
        return it != list.end() && name_of(*it) == name ? &*it : nullptr;
    };
    const auto file_name = [](const auto& f) -> const std::string& { return f.first; };
    const auto folder_name = [](const auto& f) -> const std::string& { return f.name; };
    for (const auto& file : now.files) {
        if (!is_rule_file(file.first)) continue;
        const auto* old = was != nullptr ? find(was->files, file.first, file_name) : nullptr;
        if (old == nullptr || old->second == 0 || old->second != file.second) return true;
    }
    if (was != nullptr)
        for (const auto& file : was->files)
            if (is_rule_file(file.first) && find(now.files, file.first, file_name) == nullptr) return true;
    for (const auto& folder : now.folders)
        if (rules_differ(was != nullptr ? find(was->folders, folder.name, folder_name) : nullptr, folder)) return true;
    // A folder gone took its rules with it; one that held none changes no other path's listing.
    if (was != nullptr)
        for (const auto& folder : was->folders)
            if (find(now.folders, folder.name, folder_name) == nullptr) {
                const UnreportedStamp::Folder none;
                if (rules_differ(&none, folder)) return true;
            }
    return false;
}

// Adds to `out` what changed from `was` to `now` below `path`; false once more than `most` did.
// `rules` is set when an ignore or attributes file changed.
bool compare(const UnreportedStamp::Folder& was, const UnreportedStamp::Folder& now, const std::string& path,
             std::vector<std::string>& out, std::size_t most, bool& rules) {
    const auto whole = [&] {
        rules = rules || rules_differ(&was, now);
        out.push_back(path);
        return out.size() <= most;
    };
    if (!was.listed || !now.listed) return whole();
    // Entries that came or went (the folder's time moved, or moved too lately to tell) are named
    // each, not the folder: both listings are whole, and a file added to a folder of thousands
    // has that file alone read.
    if (was.signature == 0 || was.signature != now.signature) rules = rules || rules_differ(&was, now);
    const auto name = [&](const std::string& entry) {
        out.push_back(joined(path, entry));
        return out.size() <= most;
    };
    // A repository's git folder that came or went turns the folder into one untracked entry, or
    // back into its files.
    const auto has_git = [](const UnreportedStamp::Folder& f) {
        return std::any_of(f.files.begin(), f.files.end(), [](const auto& e) { return e.first == ".git"; });
    };
    if (has_git(was) != has_git(now)) return whole();
    // Both lists are sorted by name: walked side by side, `one` takes an entry found in one list
    // only, `both` a name found in each.
    const auto side_by_side = [](const auto& a, const auto& b, auto name_of, auto one, auto both) {
        for (std::size_t i = 0, j = 0; i < a.size() || j < b.size();) {
            if (j == b.size() || (i < a.size() && name_of(a[i]) < name_of(b[j]))) {
                if (!one(name_of(a[i++]))) return false;
            } else if (i == a.size() || name_of(b[j]) < name_of(a[i])) {
                if (!one(name_of(b[j++]))) return false;
            } else if (!both(a[i++], b[j++])) {
                return false;
            }
        }
        return true;
    };
    const auto file_name = [](const auto& f) -> const std::string& { return f.first; };
    const auto folder_name = [](const UnreportedStamp::Folder& f) -> const std::string& { return f.name; };
    return side_by_side(was.files, now.files, file_name, name,
                        [&](const auto& was_file, const auto& now_file) {
                            if (was_file.second != 0 && was_file.second == now_file.second) return true;
                            rules = rules || is_rule_file(was_file.first);
                            return name(was_file.first);
                        }) &&
           side_by_side(was.folders, now.folders, folder_name, name,
                        [&](const UnreportedStamp::Folder& was_folder, const UnreportedStamp::Folder& now_folder) {
                            return compare(was_folder, now_folder, joined(path, was_folder.name), out, most, rules);
                        });
}

}  // namespace

UnreportedStamp UnreportedStamp::take(const std::filesystem::path& top, std::vector<std::string> roots,
                                      std::int64_t racy_from_ns) {
    UnreportedStamp out;
    out.roots_ = std::move(roots);
    out.top_.signature = kAbsent;
    // Each root's own entries are listed here; the folders below them are walked on several threads.
    std::vector<std::string> folders;
    for (const auto& root : out.roots_) {
        const std::string full = (top / root).string();
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) {
            out.top_.files.emplace_back(root, kAbsent);
        } else if (S_ISDIR(st.st_mode)) {
            out.top_.folders.emplace_back();
            out.top_.folders.back().name = root;
            out.top_.folders.back().signature = signature(st, racy_from_ns);
            folders.push_back(full);
        } else {
            out.top_.files.emplace_back(root, signature(st, racy_from_ns));
        }
    }
    std::vector<std::pair<Folder*, std::string>> jobs;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        Folder& root = out.top_.folders[i];
        const int fd = ::open(folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            root.listed = false;
            continue;
        }
        ::close(walk(fd, root, racy_from_ns, 0, /*deep=*/false));
        for (auto& sub : root.folders) jobs.emplace_back(&sub, folders[i] + "/" + sub.name);
    }
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            auto& [folder, path] = jobs[i];
            const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                folder->listed = false;
            } else if (const int back = walk(fd, *folder, racy_from_ns, 0); back >= 0) {
                ::close(back);
            }
        }
    };
    std::vector<std::thread> pool;
    try {
        for (std::size_t t = 1; t < std::min(kWalkThreads, jobs.size()); ++t) pool.emplace_back(drain);
    } catch (const std::system_error&) {
        // Fewer threads: the calling one takes what is left.
    }
    drain();
    for (auto& t : pool) t.join();
    return out;
}

UnreportedStamp::Changes UnreportedStamp::changed_in(const UnreportedStamp& now, std::size_t most) const {
    // What is not told apart path by path is read again whole, rules and all.
    const Changes everything{{}, true, true};
    if (now.roots_ != roots_) return everything;
    // A root that came, went, or turned from a file into a folder (or back).
    const auto names = [](const Folder& f) {
        std::vector<std::string> n;
        for (const auto& file : f.files) n.push_back(file.first);
        n.emplace_back();
        for (const auto& folder : f.folders) n.push_back(folder.name);
        return n;
    };
    if (names(top_) != names(now.top_)) return everything;
    Changes out;
    if (!compare(top_, now.top_, "", out.paths, most, out.rules)) return everything;
    return out;
}

std::vector<std::string> unreported_roots(
    const std::function<void(const std::function<void(std::string_view)>&)>& paths,
    const std::function<bool(std::string_view)>& unreported) {
    std::set<std::string> found;
    std::string last;
    paths([&](std::string_view path) {
        // Paths below one root mostly come together.
        if (!last.empty() && path.starts_with(last) && (path.size() == last.size() || path[last.size()] == '/')) return;
        if (!unreported(path)) return;
        std::string_view root = path;
        for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
            if (unreported(path.substr(0, slash))) {
                root = path.substr(0, slash);
                break;
            }
        }
        last = std::string(root);
        found.insert(last);
    });
    std::vector<std::string> out;
    for (const auto& root : found) {
        bool nested = false;
        for (auto slash = root.find('/'); slash != std::string::npos && !nested; slash = root.find('/', slash + 1))
            nested = found.count(root.substr(0, slash)) != 0;
        if (!nested) out.push_back(root);
    }
    return out;
}

}  // namespace lurvik
