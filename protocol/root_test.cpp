/*
 * Checks the JSON of the root records against exact text, mostly in the writing direction. Records
 * are filled by position, so their values must follow the member order of the structs. Only the
 * health record is also read back, to show which of its fields may be missing.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "protocol/root.h"

namespace lurvik::proto {
namespace {

TEST(RootRecords, WorkspaceInfoGolden) {
    // 18446744073709551615 is 2^64 - 1, the largest 64-bit unsigned value. It must be written
    // digit for digit, which a detour through double would spoil, as a double is exact only up to
    // 2^53.
    WorkspaceInfo w{"0b7c", "repo \"x\"", "/home/u/r\xc3\xa9po", true, std::nullopt, 3, 18446744073709551615ull, -5};
    EXPECT_EQ(
        to_json(w),
        R"({"id":"0b7c","name":"repo \"x\"","root_path":"/home/u/r)"
        "\xc3\xa9"
        R"(po","is_git_repo":true,)"
        R"("current_branch":null,"unreviewed_files":3,"changed_files":18446744073709551615,"last_opened_ms":-5})");
    EXPECT_EQ(to_value(w).dump(-1, ' ', false),
              R"({"changed_files":18446744073709551615,"current_branch":null,"id":"0b7c","is_git_repo":true,)"
              R"("last_opened_ms":-5,"name":"repo \"x\"","root_path":"/home/u/r)"
              "\xc3\xa9"
              R"(po","unreviewed_files":3})");
    // Counts that could not be read are null.
    w.unreviewed_files.reset();
    // With both counts cleared, the keys must remain and carry null.
    w.changed_files.reset();
    EXPECT_NE(to_json(w).find(R"("unreviewed_files":null,"changed_files":null)"), std::string::npos) << to_json(w);
}

TEST(RootRecords, HostInfoWritesAbsentAddressesAsNull) {
    // The three trailing {} make empty optionals, not empty strings, hence null in the text.
    HostInfoResp h{"mac", "linux", "x86_64", "/home/u", "local", "127.0.0.1", 7420, {}, {}, {}};
    EXPECT_EQ(to_json(h),
              R"({"hostname":"mac","os":"linux","arch":"x86_64","home_dir":"/home/u","network_mode":"local",)"
              R"("bind":"127.0.0.1","port":7420,"tailscale_ip":null,"tailscale_dns":null,"lan_ip":null})");
}

TEST(RootRecords, DiscoveredProjectAndStatus) {
    DiscoveredProject p{"wt", "/t3/wt", DiscoveredProjectSource::T3Worktree, "proj", "main", std::nullopt, 12};
    EXPECT_EQ(to_json(p), R"({"name":"wt","root_path":"/t3/wt","source":"T3Worktree","parent_project":"proj",)"
                          R"("current_branch":"main","registered_workspace_id":null,"updated_at_ms":12})");
    McpStatusResp m{true, "/bin/lurvik-daemon", "http://127.0.0.1:7420/api/v1/mcp", 10, false};
    EXPECT_EQ(to_json(m),
              R"({"enabled":true,"daemon_binary_path":"/bin/lurvik-daemon",)"
              R"("http_mcp_url":"http://127.0.0.1:7420/api/v1/mcp","tool_count":10,"has_active_context":false})");
}

TEST(RootRecords, HealthDefaultsAndRequiredFields) {
    auto h = from_json<HealthResp>(R"({"status":"ok","version":"0.5.1","pid":42})");
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->pid, 42u);
    EXPECT_EQ(h->hostname, "");
    EXPECT_EQ(h->network_mode, "");
    // Same input as above but without pid, the one change that turns success into an error.
    auto missing = from_json<HealthResp>(R"({"status":"ok","version":"0.5.1"})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "missing field `pid`");
    HealthResp full{"ok", "0.5.1", 7, "host", "lan"};
    EXPECT_EQ(to_json(full), R"({"status":"ok","version":"0.5.1","pid":7,"hostname":"host","network_mode":"lan"})");
    // Writing and then reading must give back the value, which also shows that a defaulted field
    // is taken from the input when present.
    auto back = from_json<HealthResp>(to_json(full));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->network_mode, "lan");
}

}  // namespace
}  // namespace lurvik::proto
