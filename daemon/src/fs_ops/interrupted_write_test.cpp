// A file write killed part way (kill -9 of the daemon) leaves no temporary file in the
// workspace: the content goes to an unnamed file that is named only once complete.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/temp_names.h"
#include "fs_ops/fs_ops.h"
#include "testing/engine_test_support.h"

namespace lurvik::fs_ops {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> temp_files_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (is_atomic_write_temp_name(e.path().filename().string())) out.push_back(e.path().filename().string());
    return out;
}

// A child writes the file over and over, telling the parent after each write; the parent kills
// it in the middle of a later one. Named temporary files were left behind nearly every time.
TEST(InterruptedWrite, AKilledWriterLeavesNoTemporaryFile) {
    lurvik::testing::TempDir dir;
    const fs::path root = dir.path();
    const std::string content(8 << 20, 'k');
    for (int round = 0; round < 5; ++round) {
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(done[0]);
            proto::fs::WriteFileReq req;
            req.path = "k2.txt";
            req.content = content;
            for (;;) {
                if (!write_file(root, req)) ::_exit(1);
                if (::write(done[1], "w", 1) != 1) ::_exit(1);
            }
        }
        ::close(done[1]);
        // Two writes complete, the third is under way.
        char got[2];
        std::size_t seen = 0;
        while (seen < sizeof got) {
            const ssize_t n = ::read(done[0], got + seen, sizeof got - seen);
            ASSERT_GT(n, 0) << "the writer failed";
            seen += static_cast<std::size_t>(n);
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(done[0]);
        EXPECT_EQ(temp_files_in(root), std::vector<std::string>{}) << "round " << round;
        EXPECT_EQ(fs::file_size(root / "k2.txt"), content.size());
    }
}

}  // namespace
}  // namespace lurvik::fs_ops
