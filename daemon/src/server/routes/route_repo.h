#pragma once
// Running a git engine call on a workspace's repository: the open one the daemon keeps when
// there is one, else one opened for the call.

#include <filesystem>
#include <optional>
#include <utility>

#include "git_ops/repository/git_repo.h"
#include "git_ops/status/warm_status.h"
#include "state/state.h"

namespace lurvik::routes {

// `f(git_repository*)` returns a Result; a root with no repository gives open_repo's error, a
// damaged index the damaged-index error (unless `index` says the call does not read it).
template <class F>
auto on_workspace_repo(const AppState& state, const std::filesystem::path& root, F&& f, IndexUse index = IndexUse::Read)
    -> decltype(f(static_cast<git_repository*>(nullptr))) {
    std::optional<decltype(f(static_cast<git_repository*>(nullptr)))> out;
    auto ran = state.warm_status->repos()->with_repo(
        root, [&](git_repository* repo) { out.emplace(f(repo)); }, std::nullopt, index);
    if (!ran) return unexpected(std::move(ran).error());
    if (out) return std::move(*out);
    auto repo = open_repo(root);
    if (!repo) return unexpected(std::move(repo).error());
    return f(repo->get());
}

}  // namespace lurvik::routes
