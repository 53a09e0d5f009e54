/*
 * Checks how the recorded daemon address, the fallback defaults and the status reply fit together,
 * using a real daemon.json in a temporary directory. A table drives the endpoint reader through
 * good, partial and malformed files, and the status tests then check the URL built from what the
 * same reader returns.
 */
#include "mcp/mcp_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "mcp/mcp_tools.h"
#include "mcp/testing/mcp_test_support.h"
#include "testing/test_support.h"

namespace lurvik::mcp {
namespace {

using testing::TempDir;

// ---------------------------------------------------------------- daemon.json

TEST(McpEndpoint, ReadsDaemonJsonOrFallsBack) {
    TempDir dir;
    struct {
        const char* file;  // nullptr: no file
        DaemonEndpoint expected;
    } cases[] = {
        {nullptr, {"127.0.0.1", 7420}},
        {R"({"bind":"0.0.0.0","port":7421,"pid":1})", {"127.0.0.1", 7421}},
        {R"({"bind":"::","port":7421})", {"127.0.0.1", 7421}},
        {R"({"bind":"192.168.1.9","port":80})", {"192.168.1.9", 80}},
        {R"({"bind":"","port":65535})", {"", 65535}},
        {R"({"bind":5,"port":7422})", {"127.0.0.1", 7422}},
        {R"({"port":7423})", {"127.0.0.1", 7423}},
        {R"({"bind":"10.0.0.1","port":0})", {"127.0.0.1", 7420}},
        {R"({"bind":"10.0.0.1"})", {"127.0.0.1", 7420}},
        {R"({"bind":"10.0.0.1","port":65536})", {"127.0.0.1", 7420}},
        {R"({"bind":"10.0.0.1","port":-1})", {"127.0.0.1", 7420}},
        {R"({"bind":"10.0.0.1","port":7421.5})", {"127.0.0.1", 7420}},
        {R"({"bind":"10.0.0.1","port":"7421"})", {"127.0.0.1", 7420}},
        {R"([7421])", {"127.0.0.1", 7420}},
        {"not json", {"127.0.0.1", 7420}},
        {R"({"bind":"10.0.0.1","port":1,"port":7424})", {"10.0.0.1", 7424}},
        {"{\"bind\":\"\xff\",\"port\":7421}", {"127.0.0.1", 7420}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir.path() / "daemon.json");
        if (c.file) testing::write_file(dir.path() / "daemon.json", c.file);
        EXPECT_EQ(read_daemon_endpoint(dir.path(), "127.0.0.1", 7420), c.expected) << (c.file ? c.file : "(none)");
    }
    // The last case's file is still there, but it does not parse, so the defaults apply.
    EXPECT_EQ(read_daemon_endpoint(dir.path(), "0.0.0.0", 9), (DaemonEndpoint{"127.0.0.1", 9}))
        << "defaults normalised";
}

TEST(McpStatus, PreferredBinaryIsTheRunningExecutableHere) {
    // Holds where the application is not installed at its fixed path: the lookup then falls
    // through to the running executable, here the test binary.
    EXPECT_EQ(preferred_mcp_binary_path(), std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(McpStatus, StatusNamesTheRecordedAddressAndTheCatalogueSize) {
    TempDir dir;
    auto status = mcp_status(dir.path(), "0.0.0.0", 7425, false);
    EXPECT_EQ(status.http_mcp_url, "http://127.0.0.1:7425/api/v1/mcp") << "configured address without daemon.json";
    EXPECT_TRUE(status.enabled);
    EXPECT_EQ(status.tool_count, tool_definitions().size());
    EXPECT_FALSE(status.has_active_context);
    testing::write_file(dir.path() / "daemon.json", R"({"bind":"0.0.0.0","port":7420})");
    // Port 0 and another bind are passed so that a URL built from the configured values would show
    // as a mismatch.
    status = mcp_status(dir.path(), "192.168.0.2", 0, true);
    EXPECT_EQ(status.http_mcp_url, "http://127.0.0.1:7420/api/v1/mcp");
    EXPECT_TRUE(status.has_active_context);
    EXPECT_EQ(status.daemon_binary_path, preferred_mcp_binary_path());
    // An IPv6 address is written in brackets.
    for (const char* bind : {"::1", "[::1]"}) {
        // The first address gains its brackets; the second has them already and must not get
        // another pair.
        testing::write_file(dir.path() / "daemon.json", std::string(R"({"bind":")") + bind + R"(","port":40881})");
        EXPECT_EQ(mcp_status(dir.path(), "127.0.0.1", 0, false).http_mcp_url, "http://[::1]:40881/api/v1/mcp") << bind;
    }
}

}  // namespace
}  // namespace lurvik::mcp
