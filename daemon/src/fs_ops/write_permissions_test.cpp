// How a write treats what the user set up on the file: its write permission, its hard links
// and a folder that takes no new entry. Run under an ordinary user id (a child process drops
// root when the tests run as root), since root may write anything.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "fs_ops/fs_ops.h"
#include "testing/engine_test_support.h"

namespace lurvik::fs_ops {
namespace {

namespace fs = std::filesystem;
using proto::fs::WriteFileReq;
using testing::slurp;
using testing::TempDir;

constexpr uid_t kOrdinaryId = 65534;  // "nobody"

enum Outcome : int { Written = 0, Refused = 1, OtherError = 2, NoOrdinaryUser = 3 };

// Writes `path` below `root` in a child process that runs as an ordinary user, who also owns
// the data folder `data`.
Outcome write_as_ordinary_user(const fs::path& root, const fs::path& data, const std::string& path,
                               const std::string& content) {
    const bool root_user = ::geteuid() == 0;
    fs::create_directory(data);
    if (root_user) {
        ::lchown(data.c_str(), kOrdinaryId, kOrdinaryId);
        ::lchown(root.c_str(), kOrdinaryId, kOrdinaryId);
        for (const auto& e : fs::recursive_directory_iterator(root))
            ::lchown(e.path().c_str(), kOrdinaryId, kOrdinaryId);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (root_user && (::setgroups(0, nullptr) != 0 || ::setgid(kOrdinaryId) != 0 || ::setuid(kOrdinaryId) != 0))
            ::_exit(NoOrdinaryUser);
        const InPlaceWrites in_place(data / "in-place-writes");
        auto r = write_file(root, WriteFileReq{path, content, std::nullopt, false}, in_place);
        ::_exit(r ? Written : r.error().kind() == ErrorKind::Forbidden ? Refused : OtherError);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? static_cast<Outcome>(WEXITSTATUS(status)) : OtherError;
}

ino_t inode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

TEST(WritePermissions, ReadOnlyFilesAreRefusedAndLinksAndLockedFoldersWrittenInPlace) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> setup;  // makes "d/f.txt" holding "old"
        Outcome outcome;
        bool same_inode;  // written in place rather than replaced by a new file
    };
    const auto plain = [](const fs::path& r) {
        fs::create_directory(r / "d");
        testing::write_file(r / "d" / "f.txt", "old");
    };
    const std::vector<Case> cases{
        {"read-only file",
         [&](const fs::path& r) {
             plain(r);
             ::chmod((r / "d" / "f.txt").c_str(), 0444);
         },
         Refused, true},
        {"read-only folder",
         [&](const fs::path& r) {
             plain(r);
             ::chmod((r / "d").c_str(), 0555);
         },
         Written, true},
        {"second hard link",
         [&](const fs::path& r) {
             plain(r);
             fs::create_hard_link(r / "d" / "f.txt", r / "g.txt");
         },
         Written, true},
        {"ordinary file", plain, Written, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ::chmod(dir.path().c_str(), 0755);  // the ordinary user reaches the workspace inside
        const fs::path root = dir.path() / "w";
        fs::create_directory(root);
        c.setup(root);
        const ino_t before = inode_of(root / "d" / "f.txt");
        const Outcome got = write_as_ordinary_user(root, dir.path() / "data", "d/f.txt", "new");
        ASSERT_NE(got, NoOrdinaryUser);
        EXPECT_EQ(got, c.outcome);
        EXPECT_EQ(slurp(root / "d" / "f.txt"), c.outcome == Written ? "new" : "old");
        EXPECT_EQ(inode_of(root / "d" / "f.txt") == before, c.same_inode);
        if (fs::exists(root / "g.txt")) {
            EXPECT_EQ(slurp(root / "g.txt"), "new");
        }
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(root / "d")) ++entries;
        EXPECT_EQ(entries, 1u);  // no temporary file left behind
        ::chmod((root / "d").c_str(), 0755);
    }
}

}  // namespace
}  // namespace lurvik::fs_ops
