#include "workspace/workspace.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "base/path_text.h"
#include "base/text_utf8.h"
#include "git_ops/git_ops.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/repository/repository_format.h"
#include "git_ops/repository/workspace_paths.h"
#include "git_ops/status/workspace_scope.h"
#include "review_overview/review_overview.h"

namespace lurvik {

Result<WorkspaceRecord> register_workspace(ReviewStore& store, std::string_view root_path) {
    if (auto nul = refuse_nul_in_path(root_path); !nul) return unexpected(std::move(nul).error());
    const std::string trimmed(trim_white_space(root_path));
    struct stat st {};
    if (trimmed.empty() || ::stat(trimmed.c_str(), &st) != 0)
        return unexpected(DaemonError::bad_request(fmt::format("directory does not exist: {}", root_path)));
    if (!S_ISDIR(st.st_mode))
        return unexpected(DaemonError::bad_request(fmt::format("not a directory: {}", root_path)));
    char* canonical = ::realpath(trimmed.c_str(), nullptr);
    if (canonical == nullptr) return unexpected(DaemonError::from_errno(errno));
    const std::filesystem::path root(canonical);
    std::free(canonical);
    // The routes find the folder again by its name as text: bytes that are not UTF-8 (reached
    // through a link with a UTF-8 name) would be lost, and every route answer "not found".
    if (!is_valid_utf8(root.native()))
        return unexpected(DaemonError::bad_request(
            fmt::format("{} is the folder {}, whose path has bytes that are not UTF-8, which this daemon cannot name: "
                        "rename the folder",
                        root_path, path_text(root))));
    // Every git route would fail on it with the library's words, or act on the files around it.
    if (auto folder = git_folder_holding(root)) {
        if (folder->filename() == ".git")
            return unexpected(DaemonError::bad_request(
                fmt::format("{} is in the git folder of the repository at {}: this operation must be run in a work "
                            "tree; register {} instead",
                            path_text(root), path_text(folder->parent_path()), path_text(folder->parent_path()))));
        return unexpected(DaemonError::bad_request(fmt::format(
            "{} is in a bare repository ({}), which has no working tree: register one of its worktrees instead",
            path_text(root), path_text(*folder))));
    }
    // libgit2 would take it for a folder without a repository; git serves it.
    if (auto format = unsupported_repository_format_at(root))
        return unexpected(DaemonError::bad_request(
            fmt::format("{} is in a repository this daemon cannot read: it uses {}", path_text(root), *format)));
    return store.upsert_workspace(root);
}

VoidResult workspace_root_present(const std::filesystem::path& root) {
    struct stat st {};
    if (::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok{};
    return unexpected(
        DaemonError::not_found(fmt::format("workspace folder not found: {} (moved or deleted)", path_text(root))));
}

proto::WorkspaceInfo workspace_info(const WorkspaceRecord& record, bool is_repo, std::optional<std::string> branch,
                                    const std::function<Result<std::uint64_t>()>& listed_files,
                                    const std::function<Result<proto::review::ReviewOverview>()>& head_overview) {
    proto::WorkspaceInfo info;
    info.id = record.id;
    info.name = record.name;
    info.root_path = lossy_utf8(record.root_path.string());
    info.last_opened_ms = record.last_opened_ms;
    info.is_git_repo = is_repo;
    if (!is_repo) {
        info.changed_files = 0;
        info.unreviewed_files = 0;
        return info;
    }
    info.current_branch = std::move(branch);
    // The overview first: where the daemon keeps answers, its reading of the working tree also
    // gives the status the count is taken from.
    if (auto overview = head_overview()) {
        std::uint64_t unreviewed = 0;
        for (const auto& f : overview->files)
            if (f.review_state != proto::review::ReviewStatus::Reviewed) ++unreviewed;
        info.unreviewed_files = unreviewed;
    }
    if (auto listed = listed_files()) info.changed_files = *listed;
    return info;
}

proto::WorkspaceInfo enrich_workspace(const ReviewStore& store, const WorkspaceRecord& record) {
    RepoMeta meta = quick_repo_meta(record.root_path);
    return workspace_info(
        record, meta.is_repo, std::move(meta.branch),
        [&]() -> Result<std::uint64_t> {
            auto repo = discover_repo(record.root_path);
            if (!repo) return 0;
            // What the workspace's own status lists: its folder's files (none where no work
            // tree holds it).
            auto where = locate_workspace_in_repo(repo->get(), record.root_path);
            if (!where) return unexpected(std::move(where).error());
            auto map = read_status_map(repo->get());
            if (!map) return unexpected(std::move(map).error());
            scope_to_workspace(*where, *map);
            return map->listed_entries();
        },
        [&] { return compute_review_overview(store, record.id, record.root_path, "HEAD"); });
}

}  // namespace lurvik
