/*
 * Checks how from_git_error turns libgit2's last error into a DaemonError. Most cases plant an
 * error with git_error_set_str, or clear it, and then read it back; the last one lets libgit2 fail
 * by itself. The error belongs to the thread and outlasts a call, so the cases set or clear it
 * before they rely on it.
 */
#include "git_ops/repository/git_error.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace lurvik {
namespace {

// libgit2 counts its initialisations, so each test pairs one with a shutdown, also when an
// assertion leaves the test early.
struct LibGit2 {
    LibGit2() { git_libgit2_init(); }
    ~LibGit2() { git_libgit2_shutdown(); }
};

TEST(GitError, KindFollowsTheErrorClass) {
    LibGit2 lib;
    struct Case {
        int error_class;
        ErrorKind kind;
    } cases[] = {
        {GIT_ERROR_NOMEMORY, ErrorKind::Internal},  {GIT_ERROR_ZLIB, ErrorKind::Internal},
        {GIT_ERROR_INTERNAL, ErrorKind::Internal},  {GIT_ERROR_THREAD, ErrorKind::Internal},
        {GIT_ERROR_SHA, ErrorKind::Internal},       {GIT_ERROR_FILESYSTEM, ErrorKind::Internal},
        {GIT_ERROR_CALLBACK, ErrorKind::Internal},  {GIT_ERROR_REFERENCE, ErrorKind::BadRequest},
        {GIT_ERROR_INVALID, ErrorKind::BadRequest}, {GIT_ERROR_OBJECT, ErrorKind::BadRequest},
        {GIT_ERROR_ODB, ErrorKind::BadRequest},     {GIT_ERROR_INDEX, ErrorKind::BadRequest},
        {GIT_ERROR_PATCH, ErrorKind::BadRequest},   {GIT_ERROR_REPOSITORY, ErrorKind::BadRequest},
        {GIT_ERROR_OS, ErrorKind::BadRequest},      {GIT_ERROR_MERGE, ErrorKind::BadRequest},
    };
    for (const auto& c : cases) {
        git_error_set_str(c.error_class, "what went wrong");
        auto e = from_git_error();
        EXPECT_EQ(e.kind(), c.kind) << c.error_class;
        EXPECT_EQ(e.message(), "git error: what went wrong") << c.error_class;
    }
    git_error_clear();
    // With no error planted the class is GIT_ERROR_NONE, which counts as Internal, and the text
    // falls back to "unknown error".
    EXPECT_EQ(from_git_error().debug_string(), R"(Internal("git error: unknown error"))");
}

TEST(GitError, AFullDiskIsInsufficientStorage) {
    LibGit2 lib;
    for (const char* text : {"failed to write to file '.git/objects/12/34': No space left on device",
                             "could not write '.git/index.lock': Disk quota exceeded"}) {
        // The full disk is recognised by how the text ends, which must match strerror's wording
        // for ENOSPC or EDQUOT.
        git_error_set_str(GIT_ERROR_OS, text);
        EXPECT_EQ(from_git_error(), DaemonError(ErrorKind::InsufficientStorage, std::string("git error: ") + text));
    }
    // A write that failed leaving no error behind is told by the number the system gave it.
    git_error_clear();
    // Set after the clearing and right before the call, because from_git_error reads errno first.
    // 28 is ENOSPC's number on Linux.
    errno = ENOSPC;
    EXPECT_EQ(from_git_error(),
              DaemonError(ErrorKind::InsufficientStorage, "git error: No space left on device (os error 28)"));
    // Only the operating system's failure says so, not a path that happens to read the same.
    errno = 0;
    git_error_set_str(GIT_ERROR_INVALID, "invalid path 'x': No space left on device");
    EXPECT_EQ(from_git_error().kind(), ErrorKind::BadRequest);
    git_error_clear();
}

TEST(GitError, AMissingRepositoryIsTheRequestsFault) {
    LibGit2 lib;
    git_repository* repo = nullptr;
    // Nothing below means anything unless the open fails, hence an assertion that ends the test.
    ASSERT_NE(git_repository_open(&repo, "/nonexistent/lurvik/repo"), 0);
    auto e = from_git_error();
    EXPECT_EQ(e.kind(), ErrorKind::BadRequest);
    EXPECT_TRUE(e.message().starts_with("git error: ")) << e.message();
    EXPECT_NE(e.message().find("/nonexistent/lurvik/repo"), std::string::npos) << e.message();
}

}  // namespace
}  // namespace lurvik
