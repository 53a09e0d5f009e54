// A folder tree nested deeper than one path may be long, walked with few descriptors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fs_ops/file_search.h"
#include "fs_ops/file_tree.h"
#include "testing/deep_tree.h"
#include "testing/engine_test_support.h"

namespace lurvik::fs_ops {
namespace {

// Where the walk finds the global excludes file: the test process's own variables.
const ProcessEnvironment process_environment;

using testing::kDeepTreeDepth;
using testing::LowDescriptorLimit;

class DeepTree : public ::testing::Test {
protected:
    // Runs before the member `dir` is destroyed, so the deep tree is gone by the time the
    // temporary folder is cleaned up, also after a failed assertion.
    ~DeepTree() override { testing::remove_deep_tree(dir.path()); }
    testing::TempDir dir;
};

TEST_F(DeepTree, ListSearchAndTreeReachTheBottom) {
    const std::string bottom = testing::make_deep_tree(dir.path(), "a needle at the bottom\n");
    // Set only once the tree exists, so the limit bears on the three walks below and not on
    // building it.
    LowDescriptorLimit low(64);

    const auto files = list_flat_files(dir.path(), process_environment);
    // Compares the whole list, so an extra or repeated path fails too.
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
    // Starts in the outermost folder and goes down one level less than the depth: with a depth of
    // 3, two steps reach the third folder, whose only child is the file.
    for (int level = 1; level < kDeepTreeDepth; ++level) {
        ASSERT_TRUE(node->children && node->children->size() == 1) << "level " << level;
        node = node->children->data();
    }
    ASSERT_TRUE(node->children && node->children->size() == 1);
    EXPECT_EQ(node->children->front().path, bottom);
}

}  // namespace
}  // namespace lurvik::fs_ops
