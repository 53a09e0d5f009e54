// A tracked file whose place a FIFO, a socket or a device took: the status rows, the status map
// and the review's changes list it as `git status` does (modified), where libgit2 passes such an
// entry over and gives the file as deleted; its diff has no lines, as git can read none.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "git_ops/git_ops.h"
#include "git_ops/status/review_changes.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using proto::git::GitFileStatus;
using testing::sh;
using testing::TempDir;
using testing::write_file;

// What a `git status --porcelain` code in the working-tree column is listed as.
std::optional<GitFileStatus> listed_as(char code) {
    switch (code) {
        case 'M': return GitFileStatus::Modified;
        case 'D': return GitFileStatus::Deleted;
        default: return std::nullopt;
    }
}

TEST(SpecialEntryStatus, ListedAsGitListsIt) {
    struct Kind {
        const char* name;
        std::function<bool(const fs::path&, int& fd)> make;  // false: this system refuses (no privilege)
    };
    const Kind kinds[] = {
        {"fifo", [](const fs::path& p, int&) { return ::mkfifo(p.c_str(), 0600) == 0; }},
        {"socket",
         [](const fs::path& p, int& fd) {
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             if (p.string().size() >= sizeof addr.sun_path) return false;
             std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
             fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
         }},
        {"character device",
         [](const fs::path& p, int&) { return ::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0; }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        const fs::path root = dir.path();
        write_file(root / "f.txt", "one\ntwo\n");
        write_file(root / "kept.txt", "kept\n");
        sh(root, "git init -q -b main . && git add -A && git commit -qm base && echo more >> kept.txt");
        fs::remove(root / "f.txt");
        int fd = -1;
        if (!kind.make(root / "f.txt", fd)) {
            if (fd >= 0) ::close(fd);
            continue;
        }
        const std::string porcelain = sh(root, "git status --porcelain --untracked-files=all -- f.txt");
        ASSERT_EQ(porcelain.size(), 9u) << porcelain;
        const auto expected = listed_as(porcelain[1]);
        ASSERT_TRUE(expected) << porcelain;

        auto status = git_status(root);
        ASSERT_TRUE(status) << status.error().message();
        std::optional<GitFileStatus> row;
        for (const auto& r : status->unstaged)
            if (r.path == "f.txt") row = r.status;
        EXPECT_EQ(row, expected) << "status";

        const auto map = collect_status_map(root);
        EXPECT_EQ(map.contains("f.txt") ? std::optional(map.at("f.txt")) : std::nullopt, expected) << "status map";

        auto changes = collect_review_changes(root, "HEAD");
        ASSERT_TRUE(changes) << changes.error().message();
        std::optional<GitFileStatus> change;
        for (const auto& c : *changes) {
            if (c.path == "f.txt") {
                change = c.status;
                EXPECT_EQ(c.deletions, 0u) << "git reads no lines of it";
                EXPECT_EQ(c.hunk_hashes.size(), 1u);
            }
            if (c.path == "kept.txt") {
                EXPECT_EQ(c.additions, 1u);
            }
        }
        EXPECT_EQ(change, expected) << "review";

        auto diff = file_diff(ReviewedSet{}, root, "f.txt", DiffMode::Workdir, "", std::nullopt);
        ASSERT_TRUE(diff) << diff.error().message();
        EXPECT_TRUE(diff->is_binary);
        EXPECT_TRUE(diff->hunks.empty());
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace
}  // namespace lurvik
