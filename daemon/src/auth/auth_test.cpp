/*
 * Runs the token and daemon record functions against real files in temporary directories, then
 * checks returned values, file contents, modes and the number of directory entries. The token
 * cases cover creation, reuse, replacement, refusal and threads racing on one directory. The last
 * two tests compare tokens in memory and check the exact bytes of the record.
 */
#include "auth/auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "base/file_io.h"
#include "testing/test_support.h"

namespace lurvik {
namespace {

// Keeps the permission bits only. A failed stat leaves the zeroed struct, so the result is 0 and
// matches none of the expected modes.
mode_t file_mode(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(Token, CreatedOwnerOnlyAndReused) {
    testing::TempDir dir;
    auto data = dir / "data";
    auto t1 = load_or_create_token(data);
    ASSERT_TRUE(t1);
    EXPECT_EQ(t1->size(), 64u);
    EXPECT_EQ(t1->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(testing::slurp(data / "auth.token"), *t1 + "\n");
    EXPECT_EQ(file_mode(data / "auth.token"), 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data), {}), 1);

    ::chmod((data / "auth.token").c_str(), 0644);
    // The stored token is long enough, so this call does not rewrite it; the mode returns from
    // 0644 to 0600 through the reader.
    auto t2 = load_or_create_token(data);
    ASSERT_TRUE(t2);
    EXPECT_EQ(*t2, *t1);
    EXPECT_EQ(file_mode(data / "auth.token"), 0600u);
}

TEST(Token, CreationIgnoresPermissiveUmask) {
    testing::TempDir dir;
    // With umask 0 no bit is masked off, so 0600 must come from the code itself. The umask is
    // process-wide and is put back before the assertion, which may leave the test early.
    mode_t old = ::umask(0);
    auto t = load_or_create_token(dir.path());
    ::umask(old);
    ASSERT_TRUE(t);
    EXPECT_EQ(file_mode(dir / "auth.token"), 0600u);
}

// Processes starting together on a fresh data directory all end with the same token,
// also when a short token is being replaced.
TEST(Token, WritersStartingTogetherAgreeOnOneToken) {
    // No file leads to the hard link path; the 5 bytes of "short" lead to the replacing path.
    for (const char* old : {static_cast<const char*>(nullptr), "short"}) {
        for (int round = 0; round < 20; ++round) {
            testing::TempDir dir;
            auto data = dir / "data";
            if (old) {
                std::filesystem::create_directories(data);
                testing::write_file(data / "auth.token", old);
            }
            std::vector<std::string> tokens(8);
            std::vector<std::thread> writers;
            for (auto& t : tokens)
                writers.emplace_back([&t, &data] {
                    // The threads share one pid and so one temporary name; the directory lock
                    // keeps them from using it at once.
                    auto r = load_or_create_token(data);
                    // A failure becomes text, and even eight equal failures would not match the
                    // file contents checked below.
                    t = r ? *r : "error: " + r.error().message();
                });
            for (auto& w : writers) w.join();
            for (const auto& t : tokens) ASSERT_EQ(t, tokens[0]) << "round " << round;
            EXPECT_EQ(testing::slurp(data / "auth.token"), tokens[0] + "\n");
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data), {}), 1) << "a temporary file was left";
        }
    }
}

TEST(Token, DataDirectoryIsOwnerOnly) {
    testing::TempDir dir;
    ASSERT_TRUE(load_or_create_token(dir / "fresh"));
    EXPECT_EQ(file_mode(dir / "fresh"), 0700u);
    // An existing data directory that holds the token is narrowed; another folder is left alone.
    auto old = dir / "old";
    std::filesystem::create_directories(old);
    ::chmod(old.c_str(), 0755);
    testing::write_file(old / "auth.token", std::string(40, 'k'));
    ASSERT_TRUE(load_or_create_token(old));
    EXPECT_EQ(file_mode(old), 0700u);
    auto shared = dir / "shared";
    std::filesystem::create_directories(shared);
    ::chmod(shared.c_str(), 0755);
    // Called directly, since load_or_create_token would put a token in the folder.
    ASSERT_TRUE(create_private_directory(shared, {"auth.token"}));
    EXPECT_EQ(file_mode(shared), 0755u);
}

TEST(Token, LongEnoughTextIsReusedTrimmedWithoutRewrite) {
    testing::TempDir dir;
    std::string forty(40, 'Z');
    testing::write_file(dir / "auth.token", "  " + forty + "   \n");
    auto t = load_or_create_token(dir.path());
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, forty);
    EXPECT_EQ(testing::slurp(dir / "auth.token"), "  " + forty + "   \n");
    EXPECT_EQ(file_mode(dir / "auth.token"), 0600u);
}

TEST(Token, ShortTextIsReplaced) {
    testing::TempDir dir;
    // 31 is one byte below the limit; the other two are empty once trimmed.
    for (std::string old : {std::string(31, 'a'), std::string(), std::string("   \n")}) {
        testing::write_file(dir / "auth.token", old);
        auto t = load_or_create_token(dir.path());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->size(), 64u);
        EXPECT_EQ(testing::slurp(dir / "auth.token"), *t + "\n");
    }
}

TEST(Token, ReadingNeverCreatesAndTakesOnlyWhatTheDaemonWouldReuse) {
    testing::TempDir dir;
    std::string forty(40, 'k');
    struct Case {
        std::optional<std::string> content;  // none: no file
        std::optional<std::string> read;
    } cases[] = {
        {std::nullopt, std::nullopt}, {" " + forty + "\n", forty},    {std::string(31, 'a'), std::nullopt},
        {"   \n", std::nullopt},      {forty + "\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        // Removes the file of the previous case, so a file found afterwards belongs to this one.
        std::filesystem::remove(dir / "auth.token");
        if (c.content) testing::write_file(dir / "auth.token", *c.content);
        // The byte 0xff never occurs in UTF-8. read_token turns that error into nullopt, where
        // load_or_create_token returns it.
        EXPECT_EQ(read_token(dir.path()), c.read) << c.content.value_or("(none)");
        EXPECT_EQ(std::filesystem::exists(dir / "auth.token"), c.content.has_value());
    }
}

TEST(Token, DirectoryInPlaceFailsInsteadOfReplacing) {
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "auth.token");
    // lstat finds the directory, so the reader goes on and fails to read it; that error returns
    // before a token is drawn.
    auto t = load_or_create_token(dir.path());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind(), ErrorKind::Internal);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "auth.token"));
}

TEST(Token, InvalidUtf8FailsInsteadOfReplacing) {
    testing::TempDir dir;
    // 41 bytes would pass the length check, so the failure comes from the UTF-8 check alone.
    testing::write_file(dir / "auth.token", std::string(40, 'a') + "\xff");
    auto t = load_or_create_token(dir.path());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind(), ErrorKind::Internal);
}

TEST(Token, VerifyComparesExactly) {
    std::string good(64, 'a');
    EXPECT_TRUE(verify_token(good, std::string_view(good)));
    EXPECT_TRUE(verify_token("", std::string_view("")));
    EXPECT_EQ(verify_token(good, std::nullopt).error(), DaemonError::unauthorized("missing authentication token"));
    // The temporary string lives until the end of the full expression, so the view stays valid
    // during the call.
    EXPECT_EQ(verify_token(good, std::string_view(std::string(64, 'A'))).error(),
              DaemonError::unauthorized("invalid authentication token"));
    EXPECT_EQ(verify_token(good, std::string_view(good + "a")).error(),
              DaemonError::unauthorized("invalid authentication token"));
    std::string last = good;
    // Only the 64th byte differs, so the comparison has to reach the end.
    last.back() = 'b';
    EXPECT_FALSE(verify_token(good, std::string_view(last)));
}

TEST(DaemonInfo, WrittenPrettyWithoutTrailingNewlineAndRemoved) {
    testing::TempDir dir;
    DaemonInfoFile info{42, "0.0.0.0", 51234, "0.5.1", "lan", 1700000000123};
    ASSERT_TRUE(write_daemon_info(dir.path(), info));
    EXPECT_EQ(testing::slurp(dir / "daemon.json"),
              "{\n  \"pid\": 42,\n  \"bind\": \"0.0.0.0\",\n  \"port\": 51234,\n  \"version\": \"0.5.1\",\n"
              "  \"network_mode\": \"lan\",\n  \"started_at_ms\": 1700000000123\n}");
    // A single entry means the write left no temporary file beside the record.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    remove_daemon_info(dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir / "daemon.json"));
}

}  // namespace
}  // namespace lurvik
