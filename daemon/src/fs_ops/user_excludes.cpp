/*
 * Asks libgit2 for the configured path, then falls back on environment variables; the path is
 * built without looking at the disk.
 */
#include "fs_ops/user_excludes.h"

#include <git2.h>

#include <optional>

namespace lurvik::fs_ops {

namespace fs = std::filesystem;

fs::path user_excludes_file(git_config* config, const Environment& environment) {
    if (config != nullptr) {
        // Set, even to nothing, it replaces the default place.
        git_buf named = GIT_BUF_INIT;
        std::optional<fs::path> set;
        // Copied, because the buffer is released on the next line; an unset key leaves `set`
        // without a value.
        if (git_config_get_path(&named, config, "core.excludesfile") == 0) set = std::string(named.ptr, named.size);
        git_buf_dispose(&named);
        git_error_clear();
        if (set) return *set;
    }
    // An empty variable counts as unset, so HOME is tried next.
    if (auto xdg = environment.get("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return fs::path(*xdg) / "git" / "ignore";
    if (auto home = environment.get("HOME"); home && !home->empty())
        return fs::path(*home) / ".config" / "git" / "ignore";
    return {};
}

}  // namespace lurvik::fs_ops
