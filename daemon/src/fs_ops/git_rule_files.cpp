/*
 * Searches a folder tree, on one or more threads, for a rule file that git_unreadable_reason
 * objects to, and returns its path with that reason. The threads share one stack of folders under
 * a mutex: each takes a folder, reads it with the lock released, then puts back its subfolders and
 * wakes the others. The walk ends at the first finding, or when the stack is empty and no folder
 * is being read, since a folder in hand may still yield more.
 */
#include "fs_ops/git_rule_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/git_readable.h"

namespace lurvik::fs_ops {

namespace {

// Folders handed out to the threads, deepest last in, until none is left and none is being read.
class RuleFileWalk {
public:
    RuleFileWalk(std::string root, const std::function<bool(const std::string&)>& passed_over)
        : root_(root), passed_over_(passed_over) {
        folders_.push_back(std::move(root));
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            more_.wait(lock, [&] { return !folders_.empty() || reading_ == 0 || found_; });
            if (found_ || folders_.empty()) break;
            std::string folder = std::move(folders_.back());
            folders_.pop_back();
            ++reading_;
            lock.unlock();
            std::vector<std::string> below;
            std::optional<UnreadableGitFile> bad = read_folder(folder, below);
            lock.lock();
            // The count drops and the subfolders go in under one hold of the lock. Otherwise a
            // waiting thread could see an empty stack with nothing being read and leave while
            // folders were still to come.
            --reading_;
            if (bad && !found_) found_ = std::move(bad);
            for (auto& f : below) folders_.push_back(std::move(f));
            more_.notify_all();
        }
        // Wakes the others: the walk is over for every thread.
        more_.notify_all();
    }

    // Takes no lock, so call it only after the threads in run() have been joined.
    std::optional<UnreadableGitFile> found() const { return found_; }

private:
    // Reads one folder: its rule files are judged, its folders go into `below`.
    std::optional<UnreadableGitFile> read_folder(const std::string& folder, std::vector<std::string>& below) const {
        // A folder below the root that became a link meanwhile is not followed.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder == root_ ? 0 : O_NOFOLLOW));
        // A folder that cannot be opened, for instance because it has since been removed, counts
        // as empty.
        if (fd < 0) return std::nullopt;
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return std::nullopt;
        }
        std::optional<UnreadableGitFile> bad;
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == ".." || name == ".git") continue;
            const bool rule_file = is_git_rule_file_name(name);
            bool is_folder = e->d_type == DT_DIR;
            // Some file systems leave the kind open. The entry itself is then examined, not what a
            // link leads to, so a link to a folder is not entered.
            if (e->d_type == DT_UNKNOWN && !rule_file) {
                struct stat st;
                is_folder = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (!rule_file && !is_folder) continue;
            std::string path = folder + "/" + e->d_name;
            if (passed_over_(path)) continue;
            if (is_folder) {
                below.push_back(std::move(path));
            } else if (auto reason = git_unreadable_reason(std::filesystem::path(path), kGitTextFileLimit)) {
                bad = UnreadableGitFile{std::move(path), std::move(*reason)};
                break;
            }
        }
        ::closedir(dir);
        return bad;
    }

    const std::string root_;
    // Held by reference: the callable must outlive the walk and bear calls from several threads at
    // once.
    const std::function<bool(const std::string&)>& passed_over_;
    std::mutex mutex_;
    std::condition_variable more_;
    std::vector<std::string> folders_;
    int reading_ = 0;
    std::optional<UnreadableGitFile> found_;
};

}  // namespace

std::optional<UnreadableGitFile> find_unreadable_rule_file(const std::filesystem::path& root,
                                                           const std::function<bool(const std::string&)>& passed_over,
                                                           unsigned threads) {
    // hardware_concurrency may return 0 when it does not know; the clamp turns that into 1.
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::string top = root.string();
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    RuleFileWalk walk(std::move(top), passed_over);
    std::vector<std::thread> helpers;
    try {
        // Counts from 1 because the calling thread walks too: 4 threads means 3 helpers.
        for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([&] { walk.run(); });
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the calling one walks what is left.
    }
    walk.run();
    for (auto& t : helpers) t.join();
    return walk.found();
}

}  // namespace lurvik::fs_ops
