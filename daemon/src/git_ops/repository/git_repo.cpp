#include "git_ops/repository/git_repo.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <mutex>

#include "fs_ops/git_read_files.h"
#include "git_ops/repository/config_values.h"
#include "git_ops/repository/filter_drivers.h"
#include "git_ops/repository/index_lock.h"
#include "git_ops/repository/promised_objects.h"
#include "git_ops/repository/regex_match_blocks.h"

namespace lurvik {

void ensure_git_initialized() {
    static std::once_flag once;
    std::call_once(once, [] {
        reclaim_regex_match_blocks();
        git_libgit2_init();
        // Parsed trees are not kept: a large repository's (21,000 trees for 100,000 files) held
        // about 20 MB for good, while a cold answer reads each tree once or twice and kept answers
        // read none.
        git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, static_cast<std::size_t>(0));
        // Repository extensions git 2.39 serves that libgit2 1.5 refuses to open by default:
        // worktreeConfig (its file is added as each repository opens), partialclone (the promisor
        // remote; git's own partial clones name theirs without it and open as they are) and
        // preciousObjects (the daemon removes no object). objectFormat stays refused: libgit2
        // reads no other hash than SHA-1.
        static const char* const kExtensions[] = {"worktreeconfig", "partialclone", "preciousobjects"};
        git_libgit2_opts(GIT_OPT_SET_EXTENSIONS, kExtensions, std::size(kExtensions));
        register_filter_drivers();
    });
}

void free_git_repo(git_repository* repo) {
    IndexLock::repository_closing(repo);
    git_repository_free(repo);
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

// With extensions.worktreeConfig git reads the work tree's own config.worktree over the
// repository's configuration (a work tree it names there too); libgit2 1.5 reads neither.
int add_worktree_config(git_repository* repo) {
    git_config* raw = nullptr;
    if (git_repository_config(&raw, repo) != 0) return -1;
    const GitHandle<git_config, git_config_free> config(raw);
    const auto on = config_bool(raw, "extensions.worktreeconfig");
    if (!on) return 0;
    const std::string gitdir = git_repository_path(repo);
    const std::string file = gitdir + "config.worktree";
    struct stat st {};
    if (!*on || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if (git_config_add_file_ondisk(raw, file.c_str(), GIT_CONFIG_LEVEL_APP, repo, 0) != 0) return -1;
    const auto work_tree = config_string(raw, "core.worktree");
    if (!work_tree) return 0;
    std::filesystem::path named(*work_tree);
    if (named.is_relative()) named = std::filesystem::path(gitdir) / named;
    return git_repository_set_workdir(repo, named.lexically_normal().c_str(), 0);
}

// The repository holding `root`; none when there is none, libgit2's failure when one is there
// that it cannot open (an extension it does not know).
Expected<std::optional<GitRepo>, std::string> discover_and_open(const std::filesystem::path& root) {
    ensure_git_initialized();
    // Opened from where it was found: a ".git" file naming a git folder elsewhere makes its own
    // folder the work tree (opened by the git folder alone, its parent would be taken instead).
    git_repository* raw = nullptr;
    if (const int rc = git_repository_open_ext(&raw, root.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr); rc != 0) {
        if (rc == GIT_ENOTFOUND) return std::optional<GitRepo>();
        return unexpected(last_git_message());
    }
    GitRepo repo(raw);
    if (add_worktree_config(repo.get()) != 0) return unexpected(last_git_message());
    read_promised_objects(repo.get());
    return std::optional<GitRepo>(std::move(repo));
}

}  // namespace

std::optional<std::filesystem::path> git_folder_holding(const std::filesystem::path& root) {
    const auto is = [](const std::filesystem::path& p, mode_t kind) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
    };
    for (std::filesystem::path dir = root;; dir = dir.parent_path()) {
        struct stat st {};
        if (::lstat((dir / ".git").c_str(), &st) == 0) return std::nullopt;
        // What git takes for a repository folder: HEAD, objects and refs.
        if (is(dir / "HEAD", S_IFREG) && is(dir / "objects", S_IFDIR) && is(dir / "refs", S_IFDIR)) return dir;
        if (dir == dir.parent_path()) return std::nullopt;
    }
}

std::string discovery_stamp(const std::filesystem::path& root) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(root, ec);
    if (ec) return "-";
    std::string out = real.string();
    if (const auto layout = fs_ops::find_git_layout(real)) {
        struct stat st {};
        const std::filesystem::path dot_git = layout->top / ".git";
        out += fmt::format("\n{}\n{}\n{}", dot_git.string(), layout->gitdir.string(), layout->common_dir.string());
        if (::lstat(dot_git.c_str(), &st) == 0) out += fmt::format("\n{}:{}", st.st_dev, st.st_ino);
    }
    return out;
}

std::optional<GitRepo> discover_repo(const std::filesystem::path& root) {
    auto r = discover_and_open(root);
    if (!r) return std::nullopt;
    return std::move(*r);
}

Result<std::optional<GitRepo>> find_repo(const std::filesystem::path& root) {
    auto r = discover_and_open(root);
    if (!r)
        return unexpected(DaemonError::bad_request(
            fmt::format("git cannot open the repository of '{}': {}", root.string(), r.error())));
    return std::move(*r);
}

Result<GitRepo> open_repo(const std::filesystem::path& root) {
    auto r = discover_and_open(root);
    if (!r || !*r)
        return unexpected(DaemonError::bad_request(
            fmt::format("not a git repository at '{}': {}", root.string(), r ? last_git_message() : r.error())));
    return std::move(**r);
}

}  // namespace lurvik
