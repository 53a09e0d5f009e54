#include "error/error.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace lurvik {
namespace {

TEST(DaemonError, DebugFormEscapesLikeAStringLiteral) {
    EXPECT_EQ(DaemonError::conflict("say \"hi\"").debug_string(), R"(Conflict("say \"hi\""))");
}

TEST(DaemonError, ErrnoClassifiedByMeaning) {
    struct Case { int err; ErrorKind kind; };
    const Case cases[] = {
        {ENOENT, ErrorKind::NotFound}, {EPERM, ErrorKind::Forbidden}, {EACCES, ErrorKind::Forbidden},
        {EEXIST, ErrorKind::Conflict}, {EISDIR, ErrorKind::Internal}, {ENOTDIR, ErrorKind::Internal},
        {ENOTEMPTY, ErrorKind::Internal}, {EINTR, ErrorKind::Internal}, {ENAMETOOLONG, ErrorKind::BadRequest},
    };
    for (const auto& c : cases) {
        auto e = DaemonError::from_errno(c.err);
        EXPECT_EQ(e.kind(), c.kind) << c.err;
        EXPECT_TRUE(e.message().ends_with("(os error " + std::to_string(c.err) + ")")) << e.message();
    }
    EXPECT_EQ(DaemonError::from_errno(ENOENT).message(), "No such file or directory (os error 2)");
    EXPECT_EQ(DaemonError::from_error_code(std::make_error_code(std::errc::permission_denied)).kind(), ErrorKind::Forbidden);
}

TEST(DaemonError, GitErrorsAreBadRequestWithTheLibraryMessage) {
    git_libgit2_init();
    git_repository* repo = nullptr;
    ASSERT_NE(git_repository_open(&repo, "/nonexistent/lurvik/repo"), 0);
    auto e = DaemonError::from_git_error();
    EXPECT_EQ(e.kind(), ErrorKind::BadRequest);
    EXPECT_TRUE(e.message().starts_with("git error: ")) << e.message();
    EXPECT_NE(e.message().find("/nonexistent/lurvik/repo"), std::string::npos) << e.message();
    git_libgit2_shutdown();
}

}  // namespace
}  // namespace lurvik
