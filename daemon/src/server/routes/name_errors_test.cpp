// A file name longer than the file system holds is the request's fault: 400 with the
// system's message, not 500.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/testing/git_route_test.h"

namespace lurvik {
namespace {

using nlohmann::json;

class NameErrors : public testing::GitRouteTest {};

TEST_F(NameErrors, AFileNameTooLongIsABadRequest) {
    const std::string name(300, 'x');
    auto r = call(boost::beast::http::verb::put, "/workspaces/" + id() + "/file",
                  json{{"path", name}, {"content", "x"}}.dump());
    EXPECT_EQ(r.status, 400u) << r.body;
    EXPECT_NE(r.body.find("File name too long"), std::string::npos) << r.body;
    auto created = post("/workspaces/" + id() + "/fs/create", json{{"path", name + "/a"}, {"is_dir", true}});
    EXPECT_EQ(created.status, 400u) << created.body;
}

}  // namespace
}  // namespace lurvik
