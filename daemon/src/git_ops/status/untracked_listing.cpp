#include "git_ops/status/untracked_listing.h"

#include <algorithm>
#include <string_view>

#include <memory>

namespace lurvik {

using proto::git::GitFileStatus;

bool status_lists_untracked(git_repository* repo) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0) {
        git_error_clear();
        return true;
    }
    const std::unique_ptr<git_config, void (*)(git_config*)> config(raw, git_config_free);
    git_buf value = GIT_BUF_INIT;
    if (git_config_get_string_buf(&value, config.get(), "status.showUntrackedFiles") != 0) {
        git_error_clear();
        return true;
    }
    const bool none = std::string_view(value.ptr, value.size) == "no";
    git_buf_dispose(&value);
    return !none;
}

void leave_out_untracked(std::vector<proto::git::GitChangedFile>& rows) {
    std::erase_if(rows, [](const auto& row) { return row.status == GitFileStatus::Untracked; });
}

void leave_out_untracked(StatusMap& map) {
    // A path listed twice (its staged deletion and the untracked file there) keeps the deletion.
    for (auto it = map.listed_apart.begin(); it != map.listed_apart.end();) {
        auto listed = map.find(it->first);
        if (listed != map.end() && listed->second == GitFileStatus::Untracked) {
            listed->second = GitFileStatus::Deleted;
            it = map.listed_apart.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(map, [](const auto& entry) { return entry.second == GitFileStatus::Untracked; });
}

void leave_out_untracked(ReviewChanges& changes) {
    std::erase_if(changes, [](const ReviewChange& c) { return c.status == GitFileStatus::Untracked; });
}

}  // namespace lurvik
