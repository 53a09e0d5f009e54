/*
 * Pins the wire form of errors: the status and code of each listed kind, and the exact bytes of
 * the JSON body.
 */
#include "server/http/http_error.h"

#include <gtest/gtest.h>

namespace lurvik {
namespace {

TEST(HttpError, KindsMapToStatusAndCode) {
    struct Case {
        DaemonError e;
        unsigned status;
        const char* code;
    };
    // A new ErrorKind needs a row here, because the loop checks only the kinds in this table.
    const Case cases[] = {
        {DaemonError::bad_request("b"), 400, "bad_request"},
        {DaemonError::unauthorized("u"), 401, "unauthorized"},
        {DaemonError::forbidden("f"), 403, "forbidden"},
        {DaemonError::not_found("n"), 404, "not_found"},
        {DaemonError::conflict("c"), 409, "conflict"},
        {DaemonError::internal("i"), 500, "internal_error"},
        {DaemonError(ErrorKind::InsufficientStorage, "s"), 507, "insufficient_storage"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(http_status_for(c.e.kind()), c.status);
        EXPECT_EQ(error_code_for(c.e.kind()), c.code);
    }
}

TEST(HttpError, BodyKeepsErrorBeforeCodeAndEscapes) {
    EXPECT_EQ(error_body_json(DaemonError::not_found("workspace not found: 42")),
              R"({"error":"workspace not found: 42","code":"not_found"})");
    EXPECT_EQ(error_body_json(DaemonError::internal("")), R"({"error":"","code":"internal_error"})");
    EXPECT_EQ(error_body_json(DaemonError::bad_request("a\"b\\c\n\x01\xc3\xa9")),
              "{\"error\":\"a\\\"b\\\\c\\n\\u0001\xc3\xa9\",\"code\":\"bad_request\"}");
}

}  // namespace
}  // namespace lurvik
