#pragma once
// Untracked paths the watcher never reports (a `node_modules` folder) as they stood when an answer
// listing them was read: every folder's and file's stat data below them. Taken again on the next
// request, it names what changed there, so a kept answer is read again for those paths alone
// rather than whole. A folder whose entries changed is named as a whole (its time moves when an
// entry is added, removed or renamed); a file by its own stat data, as its lines are counted.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lurvik {

class UnreportedStamp {
public:
    // The stat data of `roots` (paths relative to `top`, none below another) and all below them.
    // What changed at or after `racy_from_ns` (wall clock) could change again unseen within the
    // same file time: it is named changed by every later comparison.
    static UnreportedStamp take(const std::filesystem::path& top, std::vector<std::string> roots,
                                std::int64_t racy_from_ns);

    const std::vector<std::string>& roots() const { return roots_; }
    struct Changes {
        std::vector<std::string> paths;
        bool all = false;    // more than `most` paths, or not told apart
        bool rules = false;  // an ignore or attributes file among them: other paths may list otherwise
    };
    // What changed between this stamp and `now`, taken of the same roots.
    Changes changed_in(const UnreportedStamp& now, std::size_t most) const;

    struct Folder {
        std::string name;
        std::uint64_t signature = 0;  // 0: unknown or racy, never equal
        bool listed = true;           // false: its entries could not all be read
        std::vector<std::pair<std::string, std::uint64_t>> files;
        std::vector<Folder> folders;
    };

private:
    std::vector<std::string> roots_;
    Folder top_;  // the roots as its entries, named by their whole paths
};

// The least paths at or above each of `paths` that `unreported` holds for, sorted, none below
// another: the folders (or files) a stamp is taken of.
std::vector<std::string> unreported_roots(
    const std::function<void(const std::function<void(std::string_view)>&)>& paths,
    const std::function<bool(std::string_view)>& unreported);

}  // namespace lurvik
