#pragma once
// A folder chain nested deeper than one path may be long, and a low descriptor limit: a walk
// that kept a descriptor per level runs out long before the bottom.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace lurvik::testing {

constexpr int kDeepTreeDepth = 300;
inline const std::string kDeepTreeFolder(24, 'd');  // 300 levels of 25 bytes: far over the path length limit

// Creates the chain of folders below `root` one level at a time (the whole path is too long for
// one call) with a file holding `text` at the bottom; returns the bottom file's path from `root`.
inline std::string make_deep_tree(const std::filesystem::path& root, const std::string& text) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string rel;
    for (int i = 0; i < kDeepTreeDepth; ++i) {
        ::mkdirat(fd, kDeepTreeFolder.c_str(), 0755);
        const int next = ::openat(fd, kDeepTreeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        rel += kDeepTreeFolder + "/";
    }
    const int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(file);
    ::close(fd);
    return rel + "bottom.txt";
}

// Removes the chain below `root` (rm walks relative to each folder; a path-based removal stops
// at the length limit).
inline void remove_deep_tree(const std::filesystem::path& root) {
    const std::string command = "rm -rf '" + root.string() + "/" + kDeepTreeFolder + "'";
    [[maybe_unused]] int status = std::system(command.c_str());
}

// Holds the soft descriptor limit at `limit` for the scope.
class LowDescriptorLimit {
public:
    explicit LowDescriptorLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = limit;
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    ~LowDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    LowDescriptorLimit(const LowDescriptorLimit&) = delete;
    LowDescriptorLimit& operator=(const LowDescriptorLimit&) = delete;

private:
    rlimit saved_{};
};

}  // namespace lurvik::testing
