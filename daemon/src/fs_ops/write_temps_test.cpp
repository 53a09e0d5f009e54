// The records of the temporary files writes make: a start removes a file a process that ended
// left only while the recorded path still leads to the file it made, puts an entry set aside
// back where nothing took its place, and leaves every other file alone, the files of a process
// still running too.
#include "fs_ops/write_temps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/engine_test_support.h"

namespace lurvik::fs_ops {
namespace {

namespace fs = std::filesystem;
using lurvik::testing::slurp;
using lurvik::testing::TempDir;
using lurvik::testing::write_file;

// Makes `temp` (with `content`) and records it, or renames `set_aside_from` to it, in a child
// process that ends without letting go of the record, as a daemon killed mid-write does.
void end_holding(const fs::path& records, const fs::path& temp, const fs::path& set_aside_from = {}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        record_write_temps_in(records);
        struct stat st {};
        if (!set_aside_from.empty()) {
            if (::lstat(set_aside_from.c_str(), &st) != 0) ::_exit(1);
            // _exit runs no destructor: the record stays.
            const WriteTemp kept = WriteTemp::record(temp, st.st_dev, st.st_ino, set_aside_from);
            ::_exit(::rename(set_aside_from.c_str(), temp.c_str()) == 0 ? 0 : 1);
        }
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::fstat(fd, &st) != 0) ::_exit(1);
        const WriteTemp kept = WriteTemp::record(temp, st.st_dev, st.st_ino);
        ::_exit(::write(fd, "part", 4) == 4 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory()) out.push_back(fs::relative(it->path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WriteTemps, AStartRemovesOnlyWhatARecordProvesAnEndedProcessMade) {
    const std::string temp = ".a.txt.0123456789abcdef.tmp";
    struct Case {
        const char* name;
        bool set_aside;                              // a.txt renamed to the temporary name
        std::function<void(const fs::path&)> since;  // in the workspace, after the process ended
        std::vector<std::string> left;               // the workspace's files after the start
        std::string a_txt;                           // a.txt's content then ("" when gone)
    };
    const std::vector<Case> cases{
        {"a write's file, untouched since", false, [](const fs::path&) {}, {"a.txt"}, "mine"},
        {"another file in its place",
         false,
         [&](const fs::path& ws) {
             write_file(ws / "other", "the user's");
             fs::rename(ws / "other", ws / temp);
         },
         {temp, "a.txt"},
         "mine"},
        {"gone since", false, [&](const fs::path& ws) { fs::remove(ws / temp); }, {"a.txt"}, "mine"},
        {"an entry set aside, its place empty", true, [](const fs::path&) {}, {"a.txt"}, "mine"},
        {"an entry set aside, its place taken",
         true,
         [](const fs::path& ws) { write_file(ws / "a.txt", "new"); },
         {"a.txt"},
         "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir ws, data;
        const fs::path records = data.path() / kWriteTempsFolder;
        write_file(ws.path() / "a.txt", "mine");
        // The user's files of the same form: no record names them.
        const std::vector<std::string> users = {".draft.0123456789abcdef.tmp", "sub/.a.b.0000000000000000.tmp"};
        for (const auto& f : users) write_file(ws.path() / f, "the user's");
        end_holding(records, ws.path() / temp, c.set_aside ? ws.path() / "a.txt" : fs::path());
        c.since(ws.path());
        // This process's own temporary file, in use: never a start's to remove.
        record_write_temps_in(records);
        write_file(ws.path() / ".b.txt.1111111111111111.tmp", "in use");
        struct stat st {};
        ASSERT_EQ(::stat((ws.path() / ".b.txt.1111111111111111.tmp").c_str(), &st), 0);
        WriteTemp own = WriteTemp::record(ws.path() / ".b.txt.1111111111111111.tmp", st.st_dev, st.st_ino);

        clear_write_temps_of_ended_processes(records);
        auto left = c.left;
        left.push_back(".b.txt.1111111111111111.tmp");
        left.insert(left.end(), users.begin(), users.end());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(names_in(ws.path()), left);
        for (const auto& f : users) EXPECT_EQ(slurp(ws.path() / f), "the user's") << f;
        EXPECT_EQ(slurp(ws.path() / "a.txt"), c.a_txt);
        EXPECT_EQ(names_in(records).size(), 1u) << "this process's record stays";
        own.forget();
        EXPECT_TRUE(names_in(records).empty());
    }
}

}  // namespace
}  // namespace lurvik::fs_ops
