/*
 * Judges from the files on disk whether an untracked folder is a repository of its own, and finds
 * such folders where libgit2's lists leave them out. Candidates come from a diff's notify callback
 * or from the ignored entries of a status list, and are kept when their `.git` passes and the
 * ignore rules do not cover them. For a diff, the folders are gathered while it is being built and
 * then compared with the finished diff.
 */
#include "git_ops/repository/nested_repos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/file_io.h"
#include "git_ops/repository/ignored_as_git.h"

namespace lurvik {

namespace {

// A regular file's bytes, at most `limit`; none when it is no regular file (a FIFO is never
// opened) or cannot be read.
std::optional<std::string> read_some(const std::string& file, std::size_t limit) {
    const int fd = open_regular_file(file);
    if (fd < 0) return std::nullopt;
    // A longer file is cut at `limit` without an error, so callers get a prefix; the loop is there
    // because one read may return fewer bytes than asked for.
    std::string out(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, out.data() + got, limit - got);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return out;
}

void trim_line_end(std::string& text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

// As git validates a HEAD: a link into refs/, a symbolic ref to refs/, or an object name.
bool valid_head(const std::string& file) {
    struct stat st {};
    // lstat and not stat, so that a symbolic link is judged by its own target text, even when the
    // ref it names does not exist yet.
    if (::lstat(file.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        char target[256];
        const ssize_t n = ::readlink(file.c_str(), target, sizeof target - 1);
        // readlink adds no terminating zero, so the view takes its length from `n`; `n >= 5` also
        // rules out the -1 of a failure before the cast. A target cut at 255 bytes does no harm,
        // as only its start is compared.
        return n >= 5 && std::string_view(target, static_cast<std::size_t>(n)).starts_with("refs/");
    }
    const auto text = read_some(file, 255);
    if (!text) return false;
    std::string_view rest = *text;
    if (rest.starts_with("ref:")) {
        rest.remove_prefix(4);
        while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
        if (rest.starts_with("refs/")) return true;
    }
    // A detached HEAD: an object name (git reads its first 40 hex digits).
    constexpr std::size_t kHexDigits = 40;
    // The size is tested first because `begin() + kHexDigits` must stay inside the string. What
    // follows the 40 digits, such as a newline, is not looked at. A "ref:" text that names nothing
    // under refs/ also ends here and fails on its 'r'.
    return text->size() >= kHexDigits && std::all_of(text->begin(), text->begin() + kHexDigits, [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

bool searchable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// As git judges a git folder: a valid HEAD, and objects and refs in its common folder.
bool is_git_folder(const std::string& gitdir) {
    if (!valid_head(gitdir + "/HEAD")) return false;
    std::string common = gitdir;
    // A linked worktree's folder has its own HEAD but shares objects and refs: "../.." in
    // /r/.git/worktrees/w gives /r/.git/worktrees/w/../.., which is /r/.git. Without a `commondir`
    // file the folder is its own common folder.
    if (auto named = read_some(gitdir + "/commondir", 4096)) {
        trim_line_end(*named);
        common = named->starts_with('/') ? *named : gitdir + "/" + *named;
    }
    return searchable(common + "/objects") && searchable(common + "/refs");
}

}  // namespace

bool holds_repository(const std::string& folder) {
    std::string dot_git = folder;
    if (!dot_git.empty() && dot_git.back() == '/') dot_git.pop_back();
    dot_git += "/.git";
    struct stat st {};
    if (::stat(dot_git.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return is_git_folder(dot_git);
    // git takes a `.git` file it cannot read for a repository's.
    auto text = read_some(dot_git, 1 << 20);
    if (!text) return true;
    if (!text->starts_with("gitdir: ")) return false;
    trim_line_end(*text);
    std::string named = text->substr(8);
    if (named.empty()) return false;
    // Relative names count from the folder holding the `.git` file; dropping the last 4 characters
    // keeps the slash: "/r/sub/.git" with "../.git/modules/sub" gives
    // "/r/sub/../.git/modules/sub".
    if (!named.starts_with('/')) named = dot_git.substr(0, dot_git.size() - 4) + named;
    return is_git_folder(named);
}

bool lists_as_nested_repository(git_repository* repo, const std::string& folder) {
    const char* workdir = git_repository_workdir(repo);
    // A bare repository has no working tree, hence the null test. libgit2 ends the working tree's
    // path in '/', so the two parts join as they are.
    if (workdir == nullptr || !holds_repository(workdir + folder)) return false;
    return !git_ignores_path(repo, folder);
}

void OfferedFolders::offered(const git_diff_delta* delta) {
    if (delta->status != GIT_DELTA_UNTRACKED || delta->new_file.mode != GIT_FILEMODE_TREE) return;
    if (delta->new_file.path != nullptr) folders_.emplace_back(delta->new_file.path);
}

std::vector<std::string> OfferedFolders::left_out_of(git_repository* repo, git_diff* diff) const {
    if (folders_.empty()) return {};
    // The views borrow paths owned by `diff`, which must stay alive while the set is used.
    std::unordered_set<std::string_view> listed;
    for (std::size_t i = 0, n = git_diff_num_deltas(diff); i < n; ++i)
        if (const git_diff_delta* d = git_diff_get_delta(diff, i);
            d->status == GIT_DELTA_UNTRACKED && d->new_file.path != nullptr)
            listed.insert(d->new_file.path);
    std::vector<std::string> out;
    for (const auto& folder : folders_)
        if (!listed.contains(folder) && lists_as_nested_repository(repo, folder)) out.push_back(folder);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::string> nested_repositories_in(git_repository* repo, git_status_list* list) {
    std::vector<std::string> out;
    for (std::size_t i = 0, n = git_status_list_entrycount(list); i < n; ++i) {
        const git_status_entry* e = git_status_byindex(list, i);
        const git_diff_delta* d = e->index_to_workdir;
        // The status must be exactly ignored, with no other flag set; entries for single files are
        // skipped by their mode.
        if (e->status != GIT_STATUS_IGNORED || d == nullptr || d->new_file.mode != GIT_FILEMODE_TREE) continue;
        if (d->new_file.path != nullptr && lists_as_nested_repository(repo, d->new_file.path))
            out.emplace_back(d->new_file.path);
    }
    return out;
}

}  // namespace lurvik
