/*
 * Builds a string from the stat data of five configuration files, so that a change shows by
 * comparing two strings, without reading the files. The entries keep a fixed order, and a file
 * that is absent still fills its place with "-;".
 */
#include "git_ops/repository/repo_settings_stamp.h"

#include <sys/stat.h>

#include <fmt/format.h>

namespace lurvik {

namespace {

void append_stat(std::string& out, const char* path) {
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0) {
        out += "-;";
        return;
    }
    out += fmt::format("{}:{}:{}:{}.{}:{}.{};", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                       st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

}  // namespace

std::string repo_settings_stamp(git_repository* repo) {
    std::string out;
    const std::string gitdir = git_repository_path(repo);
    // Both folder paths end in a slash, so file names are appended directly. In a linked worktree
    // the two differ: `config` is shared, `config.worktree` is its own.
    const char* common = git_repository_commondir(repo);
    append_stat(out, (std::string(common ? common : gitdir.c_str()) + "config").c_str());
    append_stat(out, (gitdir + "config.worktree").c_str());
    for (auto find : {git_config_find_global, git_config_find_xdg, git_config_find_system}) {
        git_buf found = GIT_BUF_INIT;
        if (find(&found) == 0) append_stat(out, found.ptr);
        else out += "-;";
        git_buf_dispose(&found);
        git_error_clear();
    }
    return out;
}

}  // namespace lurvik
