#include "fs_ops/git_folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/git_readable.h"

namespace lurvik::fs_ops {

namespace fs = std::filesystem;

namespace {

// A folder changed less than this before it was read may change again without its times
// moving: file times come from a coarser clock than ours (a whole second on some systems).
constexpr std::int64_t kCoarseTimeMarginNs = 1'000'000'000;

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const struct stat& st) { return {st.st_dev, st.st_ino, ns_of(st.st_mtim), ns_of(st.st_ctim)}; }

// What one reading of a folder found.
struct Listing {
    Stamp stamp;
    std::uint64_t limit = 0;
    bool trusted = false;              // its times were old enough when it was read to show any later change
    std::vector<std::string> again;    // links and entries git must not be handed: looked at on every walk
    std::vector<std::string> folders;  // walked into
};

struct Kept {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const Listing>> listings;  // by folder path

    // Forgets `folder` and everything kept below it.
    void forget(const std::string& folder) {
        listings.erase(folder);
        const std::string prefix = folder + "/";
        for (auto it = listings.lower_bound(prefix); it != listings.end() && it->first.starts_with(prefix);)
            it = listings.erase(it);
    }
};

// Never destroyed: a request still running while the process exits may walk.
Kept& kept() {
    static Kept* const instance = new Kept;
    return *instance;
}

std::int64_t now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return ns_of(t);
}

std::shared_ptr<const Listing> read_listing(const fs::path& folder, const Stamp& stamp, std::uint64_t limit) {
    auto listing = std::make_shared<Listing>();
    listing->stamp = stamp;
    listing->limit = limit;
    listing->trusted = std::max(stamp.mtime_ns, stamp.ctime_ns) + kCoarseTimeMarginNs < now_ns();
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) {
        listing->trusted = false;
        return listing;
    }
    while (dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        unsigned char type = e->d_type;
        struct stat st;
        const bool sized = type == DT_REG && limit != 0;
        if (type == DT_UNKNOWN || sized) {
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
        }
        if (type == DT_DIR) listing->folders.emplace_back(name);
        else if (type != DT_REG || (limit != 0 && git_unreadable_reason(st, limit))) listing->again.emplace_back(name);
    }
    ::closedir(d);
    return listing;
}

}  // namespace

std::optional<UnreadableGitFile> find_unreadable_below(const fs::path& dir, std::uint64_t limit) {
    Kept& store = kept();
    std::vector<fs::path> pending{dir};
    std::set<std::pair<dev_t, ino_t>> seen;  // links may lead back up
    while (!pending.empty()) {
        const fs::path at = std::move(pending.back());
        pending.pop_back();
        struct stat st;
        if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::lock_guard lock(store.mutex);
            store.forget(at.string());
            continue;
        }
        if (!seen.emplace(st.st_dev, st.st_ino).second) continue;
        const Stamp stamp = stamp_of(st);
        std::shared_ptr<const Listing> listing;
        {
            std::lock_guard lock(store.mutex);
            if (auto it = store.listings.find(at.string()); it != store.listings.end() && it->second->trusted &&
                                                            it->second->stamp == stamp && it->second->limit == limit)
                listing = it->second;
        }
        if (!listing) {
            listing = read_listing(at, stamp, limit);
            std::lock_guard lock(store.mutex);
            // Folders gone since the last reading take what was kept of them along.
            if (auto it = store.listings.find(at.string()); it != store.listings.end()) {
                const std::set<std::string> now(listing->folders.begin(), listing->folders.end());
                for (const auto& old : it->second->folders)
                    if (!now.contains(old)) store.forget((at / old).string());
            }
            store.listings[at.string()] = listing;
        }
        for (const auto& name : listing->again) {
            const fs::path entry = at / name;
            struct stat target;
            if (::stat(entry.c_str(), &target) != 0) continue;
            if (S_ISDIR(target.st_mode)) pending.push_back(entry);
            else if (auto reason = git_unreadable_reason(target, limit))
                return UnreadableGitFile{entry, std::move(*reason)};
        }
        for (const auto& name : listing->folders) pending.push_back(at / name);
    }
    return std::nullopt;
}

}  // namespace lurvik::fs_ops
