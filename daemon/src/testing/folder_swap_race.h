#pragma once
// A workspace folder `d` and a link `link` beside it to a folder outside, exchanged with each
// other without pause by a thread (renameat2 RENAME_EXCHANGE), while a test runs operations on
// paths below `d/`. The outside folder's contents are kept as they were planted, so that any
// change there (an entry created, renamed, replaced or removed through the link) is seen.

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "testing/test_support.h"

namespace lurvik::testing {

class FolderSwapRace {
public:
    // Makes `root`/d (a folder) and `root`/link (a link to `outside`).
    FolderSwapRace(const std::filesystem::path& root, const std::filesystem::path& outside)
        : root_(root), outside_(outside) {
        std::filesystem::create_directories(root / "d");
        std::filesystem::create_directories(outside);
        std::filesystem::create_directory_symlink(outside, root / "link");
        real_d_ = ::open((root / "d").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~FolderSwapRace() {
        stop();
        if (real_d_ >= 0) ::close(real_d_);
    }
    FolderSwapRace(const FolderSwapRace&) = delete;
    FolderSwapRace& operator=(const FolderSwapRace&) = delete;

    // Plants `name` in the real folder and, with other content, in the outside one.
    void plant(const std::string& name, const std::string& inside, const std::string& outside) {
        write_inside(name, inside);
        write_file(outside_ / name, outside);
    }
    // Writes `name` in the real folder, wherever it lies at the moment.
    void write_inside(const std::string& name, const std::string& content) const {
        const int fd = ::openat(real_d_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return;
        [[maybe_unused]] const auto n = ::write(fd, content.data(), content.size());
        ::close(fd);
    }
    // Whether `name` exists in the real folder (a link counted as itself).
    bool inside_has(const std::string& name) const {
        struct stat st {};
        return ::fstatat(real_d_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    // Removes `name` (a file or an empty folder) from the real folder.
    void remove_inside(const std::string& name) const {
        if (::unlinkat(real_d_, name.c_str(), 0) != 0) ::unlinkat(real_d_, name.c_str(), AT_REMOVEDIR);
    }

    // Starts the exchanges; `planted` is what the outside folder must keep holding.
    void start() {
        planted_ = snapshot();
        stop_ = false;
        racer_ = std::thread([this] {
            const std::string d = (root_ / "d").string(), link = (root_ / "link").string();
            while (!stop_.load(std::memory_order_relaxed)) {
                if (::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
            }
        });
    }
    void stop() {
        stop_ = true;
        if (racer_.joinable()) racer_.join();
    }
    std::uint64_t swaps() const { return swaps_.load(); }

    // Whether the outside folder differs from what was planted; when it does, it is put back.
    bool outside_changed() {
        if (snapshot() == planted_) return false;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(outside_, ec))
            std::filesystem::remove_all(e.path(), ec);
        for (const auto& [name, content] : planted_) write_file(outside_ / name, content);
        return true;
    }

private:
    // Every entry below the outside folder: relative name -> content (files), "<folder>" or "<link>".
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> out;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(outside_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const auto rel = it->path().lexically_relative(outside_).string();
            const auto status = it->symlink_status(ec);
            if (std::filesystem::is_symlink(status)) out[rel] = "<link>";
            else if (std::filesystem::is_directory(status)) out[rel] = "<folder>";
            else out[rel] = slurp(it->path());
        }
        return out;
    }

    std::filesystem::path root_, outside_;
    int real_d_ = -1;
    std::map<std::string, std::string> planted_;
    std::atomic<bool> stop_{true};
    std::atomic<std::uint64_t> swaps_{0};
    std::thread racer_;
};

// Runs `op` over and over for `duration` (measured, never slept).
template <class Op>
void run_for(std::chrono::steady_clock::duration duration, Op&& op) {
    const auto end = std::chrono::steady_clock::now() + duration;
    for (std::uint64_t i = 0; std::chrono::steady_clock::now() < end; ++i) op(i);
}

}  // namespace lurvik::testing
