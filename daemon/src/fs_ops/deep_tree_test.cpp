// A folder tree nested deeper than one path may be long, walked with few descriptors.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fs_ops/file_search.h"
#include "fs_ops/file_tree.h"
#include "testing/engine_test_support.h"

namespace lurvik::fs_ops {
namespace {

// Where the walk finds the global excludes file: the test process's own variables.
const ProcessEnvironment process_environment;

constexpr int kDepth = 300;
const std::string kFolder(24, 'd');  // 300 levels of 25 bytes: far over the path length limit

// Creates the chain of folders one level at a time (the whole path is too long for one
// call) with a file at the bottom; returns the bottom file's workspace path.
std::string make_deep_tree(const std::filesystem::path& root) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string rel;
    for (int i = 0; i < kDepth; ++i) {
        ::mkdirat(fd, kFolder.c_str(), 0755);
        const int next = ::openat(fd, kFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        rel += kFolder + "/";
    }
    const int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string text = "a needle at the bottom\n";
    EXPECT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(file);
    ::close(fd);
    return rel + "bottom.txt";
}

// Holds the soft descriptor limit low for the scope: a walk that kept a descriptor per
// level would run out long before the bottom.
class LowDescriptorLimit {
public:
    explicit LowDescriptorLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = limit;
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    ~LowDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

class DeepTree : public ::testing::Test {
protected:
    ~DeepTree() override {
        // rm walks the tree relative to each folder; a path-based removal stops at the limit.
        const std::string command = "rm -rf '" + dir.path().string() + "/" + kFolder + "'";
        [[maybe_unused]] int status = std::system(command.c_str());
    }
    testing::TempDir dir;
};

TEST_F(DeepTree, ListSearchAndTreeReachTheBottom) {
    const std::string bottom = make_deep_tree(dir.path());
    LowDescriptorLimit low(64);

    const auto files = list_flat_files(dir.path(), process_environment);
    ASSERT_EQ(files.paths, std::vector<std::string>{bottom});

    proto::fs::SearchReq req;
    req.query = "needle";
    auto found = search_workspace(dir.path(), req, process_environment);
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_EQ(found->found.files.size(), 1u) << "search reaches every file the list reaches";
    EXPECT_EQ(found->found.files[0].path, bottom);

    auto tree = build_file_tree(dir.path(), false, {}, {}, process_environment);
    ASSERT_TRUE(tree) << tree.error().message();
    const proto::fs::FileTreeNode* node = tree->nodes.data();
    for (int level = 1; level < kDepth; ++level) {
        ASSERT_TRUE(node->children && node->children->size() == 1) << "level " << level;
        node = node->children->data();
    }
    ASSERT_TRUE(node->children && node->children->size() == 1);
    EXPECT_EQ(node->children->front().path, bottom);
}

}  // namespace
}  // namespace lurvik::fs_ops
