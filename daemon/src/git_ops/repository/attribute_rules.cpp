/*
 * Answers cheaply whether attribute look-ups for a path can be skipped. The constructor checks
 * once for the sources outside the working tree's folders; if one is present, may_reach is true
 * for every path. Otherwise may_reach takes the path's folder and folder_may_hold climbs to the
 * top, caching each folder's answer under the mutex. Failures other than a missing file count as
 * "may reach", since a wrong false would drop a rule.
 */
#include "git_ops/repository/attribute_rules.h"

#include <sys/stat.h>

#include <cerrno>

#include "git_ops/repository/git_error.h"
#include "git_ops/repository/git_repo.h"

namespace lurvik {

namespace {

bool exists(const std::string& path) {
    // lstat does not follow links, so a dangling symlink counts as present.
    struct stat st {};
    // Anything there but "not there" counts: libgit2 would try to read it.
    return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// Whether `name` is in any folder of libgit2's search path for `level`.
bool in_search_path(int level, const char* name) {
    git_buf buf = GIT_BUF_INIT;
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &buf) != 0) {
        git_error_clear();
        return true;
    }
    const std::string list(buf.ptr != nullptr ? buf.ptr : "", buf.size);
    git_buf_dispose(&buf);
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(GIT_PATH_LIST_SEPARATOR, start);
        if (end == std::string::npos) end = list.size();
        // Empty parts are skipped: "/a::/b" tries /a, then /b.
        if (end > start && exists(list.substr(start, end - start) + "/" + name)) return true;
        start = end + 1;
    }
    return false;
}

// Whether the repository's configuration names a user's attributes file (whether it exists or not).
bool config_names_attributes_file(git_repository* repo) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0) {
        git_error_clear();
        return true;
    }
    const GitHandle<git_config, git_config_free> config(raw);
    git_config_entry* entry = nullptr;
    // Any failure but "not found" falls through to true, as the setting may be there.
    const int rc = git_config_get_entry(&entry, raw, "core.attributesfile");
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        return false;
    }
    if (rc != 0) git_error_clear();
    git_config_entry_free(entry);
    return true;
}

}  // namespace

AttributeRules::AttributeRules(git_repository* repo) : repo_(repo) {
    // Without a working tree anywhere_ stays true, so folder_may_hold never joins a null workdir.
    if (git_repository_workdir(repo) == nullptr) return;
    const std::string info = std::string(git_repository_commondir(repo)) + "info/attributes";
    anywhere_ = in_search_path(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes") || exists(info) ||
                (config_names_attributes_file(repo) || in_search_path(GIT_CONFIG_LEVEL_XDG, "attributes"));
}

bool AttributeRules::may_reach(std::string_view path) {
    if (anywhere_) return true;
    const auto slash = path.rfind('/');
    // Held here for the whole climb; folder_may_hold calls itself and must not lock again.
    const std::lock_guard lock(mutex_);
    return folder_may_hold(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
}

bool AttributeRules::folder_may_hold(std::string_view folder) {
    const std::string key(folder);
    if (auto it = folders_.find(key); it != folders_.end()) return it->second;
    bool reached = false;
    if (!folder.empty()) {
        const auto slash = folder.rfind('/');
        // For "src/a" this asks "src", which asks the top; a hit above settles every folder below
        // without further looks.
        reached = folder_may_hold(slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash));
    }
    if (!reached) {
        const std::string file = folder.empty() ? std::string(".gitattributes") : key + "/.gitattributes";
        reached = exists(git_repository_workdir(repo_) + file);
        if (!reached) {
            git_index* index = nullptr;
            if (git_repository_index(&index, repo_) != 0) {
                git_error_clear();
                reached = true;
            } else {
                const GitIndex held(index);
                std::size_t at = 0;
                // Any stage: a conflicted attributes file is read too.
                reached = git_index_find(&at, index, file.c_str()) == 0;
                git_error_clear();
            }
        }
    }
    // Kept for the object's lifetime, so an attributes file created later goes unnoticed where
    // false is stored.
    folders_.emplace(key, reached);
    return reached;
}

}  // namespace lurvik
