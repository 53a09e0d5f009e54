#include "git_ops/repository/git_repo.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <mutex>

#include "git_ops/repository/filter_drivers.h"
#include "git_ops/repository/promised_objects.h"

namespace lurvik {

void ensure_git_initialized() {
    static std::once_flag once;
    std::call_once(once, [] {
        git_libgit2_init();
        // Parsed trees are not kept: a large repository's (21,000 trees for 100,000 files) held
        // about 20 MB for good, while a cold answer reads each tree once or twice and kept answers
        // read none.
        git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, static_cast<std::size_t>(0));
        register_filter_drivers();
    });
}

std::string last_git_message() {
    const git_error* e = git_error_last();
    return e && e->message ? e->message : "unknown error";
}

std::string oid_hex(const git_oid* oid) {
    char buf[GIT_OID_HEXSZ + 1];
    git_oid_tostr(buf, sizeof buf, oid);
    return buf;
}

namespace {

// Returns the repository or the library's failure message.
Expected<GitRepo, std::string> discover_and_open(const std::filesystem::path& root) {
    ensure_git_initialized();
    // Opened from where it was found: a ".git" file naming a git folder elsewhere makes its own
    // folder the work tree (opened by the git folder alone, its parent would be taken instead).
    git_repository* repo = nullptr;
    if (git_repository_open_ext(&repo, root.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr) != 0)
        return unexpected(last_git_message());
    read_promised_objects(repo);
    return GitRepo(repo);
}

}  // namespace

std::optional<std::filesystem::path> bare_repository_holding(const std::filesystem::path& root) {
    const auto is = [](const std::filesystem::path& p, mode_t kind) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
    };
    for (std::filesystem::path dir = root;; dir = dir.parent_path()) {
        struct stat st {};
        if (::lstat((dir / ".git").c_str(), &st) == 0) return std::nullopt;
        // What git takes for a repository folder: HEAD, objects and refs.
        if (is(dir / "HEAD", S_IFREG) && is(dir / "objects", S_IFDIR) && is(dir / "refs", S_IFDIR))
            return dir.filename() == ".git" ? std::nullopt : std::optional(dir);
        if (dir == dir.parent_path()) return std::nullopt;
    }
}

std::optional<GitRepo> discover_repo(const std::filesystem::path& root) {
    auto r = discover_and_open(root);
    if (!r) return std::nullopt;
    return std::move(*r);
}

Result<GitRepo> open_repo(const std::filesystem::path& root) {
    auto r = discover_and_open(root);
    if (!r)
        return unexpected(
            DaemonError::bad_request(fmt::format("not a git repository at '{}': {}", root.string(), r.error())));
    return std::move(*r);
}

}  // namespace lurvik
