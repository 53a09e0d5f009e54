/*
 * Checks what DaemonError derives by itself: the escaped diagnostic text, and the kind and message
 * made from an operating-system error number.
 */
#include "error/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace lurvik {
namespace {

TEST(DaemonError, DebugFormEscapesLikeAStringLiteral) {
    EXPECT_EQ(DaemonError::conflict("say \"hi\"").debug_string(), R"(Conflict("say \"hi\""))");
}

TEST(DaemonError, ErrnoClassifiedByMeaning) {
    struct Case {
        int err;
        ErrorKind kind;
    };
    // EISDIR, ENOTDIR, ENOTEMPTY and EINTR have no case in kind_for_errno, so they pin its
    // default, Internal.
    const Case cases[] = {
        {ENOENT, ErrorKind::NotFound},
        {EPERM, ErrorKind::Forbidden},
        {EACCES, ErrorKind::Forbidden},
        {EEXIST, ErrorKind::Conflict},
        {EISDIR, ErrorKind::Internal},
        {ENOTDIR, ErrorKind::Internal},
        {ENOTEMPTY, ErrorKind::Internal},
        {EINTR, ErrorKind::Internal},
        {ENAMETOOLONG, ErrorKind::BadRequest},
        {ENOSPC, ErrorKind::InsufficientStorage},
        {EDQUOT, ErrorKind::InsufficientStorage},
    };
    for (const auto& c : cases) {
        auto e = DaemonError::from_errno(c.err);
        EXPECT_EQ(e.kind(), c.kind) << c.err;
        // Only the ending is compared, as the words before it come from strerror_r.
        EXPECT_TRUE(e.message().ends_with("(os error " + std::to_string(c.err) + ")")) << e.message();
    }
    EXPECT_EQ(DaemonError::from_errno(ENOENT).message(), "No such file or directory (os error 2)");
    // make_error_code yields the generic category, so the value EACCES goes through from_errno;
    // another category would end as Internal.
    EXPECT_EQ(DaemonError::from_error_code(std::make_error_code(std::errc::permission_denied)).kind(),
              ErrorKind::Forbidden);
}

}  // namespace
}  // namespace lurvik
