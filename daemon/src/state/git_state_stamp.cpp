#include "state/git_state_stamp.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/file_io.h"
#include "fs_ops/git_read_files.h"
#include "watcher/watcher.h"

namespace lurvik {

namespace {

// A file's identity and times; a rewrite through a lock file and a rename changes them all.
void append_entry(std::string& out, const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        out += "-;";
        return;
    }
    out += fmt::format("{}:{}:{}:{}.{}:{}.{};", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                       st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

// The ref a symbolic HEAD names ("ref: refs/heads/main"), when it stays inside the repository.
std::string head_ref(const std::filesystem::path& gitdir) {
    constexpr std::size_t kHeadLimit = 4096;
    auto head = read_whole_file(gitdir / "HEAD", kHeadLimit);
    if (!head || !head->starts_with("ref: refs/")) return {};
    std::string ref = head->substr(5);
    while (!ref.empty() && (ref.back() == '\n' || ref.back() == '\r')) ref.pop_back();
    if (ref.find("..") != std::string::npos) return {};
    return ref;
}

}  // namespace

std::string git_state_stamp(const std::filesystem::path& root) {
    const auto layout = fs_ops::find_git_layout(root);
    if (!layout) return {};
    // What the watcher compares, and what else a client's view rests on.
    std::string out = watcher::git_meta_stamp(watcher::GitFolders{layout->gitdir, layout->common_dir});
    if (const auto ref = head_ref(layout->gitdir); !ref.empty()) append_entry(out, layout->common_dir / ref);
    for (const char* name : {"info/exclude", "config"}) append_entry(out, layout->common_dir / name);
    return out;
}

}  // namespace lurvik
