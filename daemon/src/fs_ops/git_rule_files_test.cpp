/*
 * Builds a fresh temporary tree for each table row, plants one unusual entry in it and checks what
 * find_unreadable_rule_file returns on one thread and on four. Rows that expect a finding also
 * compare the path and the reason; the others expect an empty result.
 */
#include "fs_ops/git_rule_files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/git_readable.h"
#include "testing/engine_test_support.h"

namespace lurvik::fs_ops {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A wide and deep tree with sound rule files, a named pipe that is not a rule file, and
// whatever each case puts in: the walk names the rule file git cannot be handed, on one
// thread and on several, and nothing else.
TEST(GitRuleFiles, FindsTheRuleFileGitCannotBeHandedAndNothingElse) {
    struct Case {
        const char* name;
        const char* at;    // relative to the root
        const char* made;  // "pipe", "socket", "huge", "folder", "link to pipe", "dangling link"
        bool found;
    };
    const Case cases[] = {
        {"a pipe deep down", "d3/s7/x/.gitignore", "pipe", true},
        {"a socket at the top", ".gitattributes", "socket", true},
        {"a file past git's bound", "d1/.gitattributes", "huge", true},
        {"a link to a pipe", "d2/s1/.gitignore", "link to pipe", true},
        {"a folder of that name", "d2/.gitignore", "folder", false},
        {"a link to nothing", "d4/.gitattributes", "dangling link", false},
        {"a pipe in a folder passed over", "vendor/lib/.gitignore", "pipe", false},
        {"a pipe inside .git", ".git/.gitignore", "pipe", false},
        {"a pipe of another name", "d0/.gitignored", "pipe", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path root = dir.path();
        // 48 folders, each with an ordinary rule file, give several threads something to share and
        // would expose a false finding.
        for (int d = 0; d < 6; ++d)
            for (int s = 0; s < 8; ++s) {
                const fs::path folder = root / ("d" + std::to_string(d)) / ("s" + std::to_string(s));
                write_file(folder / "f.txt", "f\n");
                write_file(folder / ".gitignore", "*.o\n");
            }
        write_file(root / ".gitignore", "*.log\n");
        fs::create_directories(root / "d0");
        ASSERT_EQ(::mkfifo((root / "d0" / "data.fifo").c_str(), 0600), 0);
        const fs::path at = root / c.at;
        fs::create_directories(at.parent_path());
        // The place may already hold a file from the loop above, as d2/s1/.gitignore does; mkfifo
        // and create_symlink fail on an existing name.
        fs::remove(at);
        const std::string made = c.made;
        int socket_fd = -1;
        if (made == "pipe") {
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << c.name;
        } else if (made == "socket") {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // A socket's path must fit the fixed sun_path array with its terminator, so an
            // overlong temporary folder fails here and not in bind.
            ASSERT_LT(at.string().size(), sizeof addr.sun_path);
            std::strncpy(addr.sun_path, at.c_str(), sizeof addr.sun_path - 1);
            socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // Binding is what creates the socket's entry in the folder; no listen or connection is
            // needed.
            ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << c.name;
        } else if (made == "huge") {
            write_file(at, "x");
            // One byte past the limit, reached by extending the file without writing its content.
            ASSERT_EQ(::truncate(at.c_str(), static_cast<off_t>(kGitTextFileLimit) + 1), 0);
        } else if (made == "folder") {
            fs::create_directories(at);
        } else if (made == "link to pipe") {
            ASSERT_EQ(::mkfifo((root / "elsewhere.fifo").c_str(), 0600), 0);
            fs::create_symlink(root / "elsewhere.fifo", at);
        } else if (made == "dangling link") {
            fs::create_symlink(root / "nothing", at);
        }
        // Names only the folder itself, not the paths below it, so the vendor case passes only if
        // the walk stays out of a passed-over folder.
        const auto passed_over = [&](const std::string& path) { return path == (root / "vendor").string(); };
        for (unsigned threads : {1u, 4u}) {
            const auto bad = find_unreadable_rule_file(root, passed_over, threads);
            if (!c.found) {
                // The message is evaluated only when the check fails, and then bad holds a value,
                // so reading bad->path is valid.
                EXPECT_FALSE(bad) << c.name << ", " << threads << " threads: " << bad->path;
                continue;
            }
            ASSERT_TRUE(bad) << c.name << ", " << threads << " threads";
            EXPECT_EQ(bad->path, at) << c.name;
            // The expected reason comes from asking about the same path directly, which keeps the
            // wording of reasons out of this test.
            EXPECT_EQ(bad->reason, *git_unreadable_reason(at, kGitTextFileLimit)) << c.name;
        }
        if (socket_fd >= 0) ::close(socket_fd);
    }
}

}  // namespace
}  // namespace lurvik::fs_ops
