/*
 * Checks how a network mode is normalised, read from and written to host-settings.json, and how
 * this machine's Tailscale address is found. The Tailscale client and the interface list are
 * replaced by canned answers, so no result depends on the network of the machine that runs the
 * tests. Settings files live in temporary folders, and the reading table makes a fresh one for
 * each case.
 */
#include "supervision/desired_network_mode.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/host_settings.h"
#include "testing/test_support.h"

namespace lurvik::desktop {
namespace {

namespace ip = boost::asio::ip;
using lurvik::testing::slurp;
using lurvik::testing::write_file;
using lurvik::testing::TempDir;

// No status stands for a client that gives no answer. A given status is parsed at each call and
// must be valid JSON, since parse throws otherwise. Both lambdas hold copies of the arguments, so
// the sources can outlive them.
TailscaleSources canned(std::optional<std::string> status, std::vector<std::string> interfaces = {}) {
    return {[status]() -> std::optional<nlohmann::json> {
                if (!status) return std::nullopt;
                return nlohmann::json::parse(*status);
            },
            [interfaces] {
                std::vector<ip::address_v4> out;
                for (auto& a : interfaces) out.push_back(ip::make_address_v4(a));
                return out;
            }};
}

TEST(DesiredNetworkMode, NormalisesOnlyTheThreeModes) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {{" Tailscale ", "tailscale"},    {"LAN", "lan"},       {"local", "local"},
                 {"\tlocal\n", "local"},          {"ts", std::nullopt}, {"all", std::nullopt},
                 {"loopback", std::nullopt},      {"", std::nullopt},   {"   ", std::nullopt},
                 {"tailscale_only", std::nullopt}};
    // The whole word has to match once trimmed and lower-cased: "ts" and "tailscale_only" give
    // none rather than the nearest mode, and blanks alone are the same as no text.
    for (const auto& c : cases) EXPECT_EQ(normalize_network_mode(c.in), c.out) << c.in;
}

// Leniently: a name in capitals or with blanks counts where the daemon reads local; a file
// that cannot be read as text asks Tailscale as a missing one does.
TEST(DesiredNetworkMode, ReadsTheSettingsFileLeniently) {
    const char* kFolder = nullptr;  // a folder in the file's place: unreadable
    // A marker rather than a mode: the file decides nothing in these cases, so "tailscale" is
    // expected with `up` and "local" with `down`.
    const char* kAsks = "asks Tailscale";
    struct Case {
        const char* content;
        const char* mode;
    } cases[] = {{"{}", "local"},
                 {R"({"network_mode":"lan"})", "lan"},
                 {"  {\"network_mode\": \"tailscale\", \"other\": 1}\n", "tailscale"},
                 {R"({"network_mode":"LAN"})", "lan"},
                 {R"({"network_mode":" tailscale "})", "tailscale"},
                 {"{\"network_mode\":\"\\tLocal\\n\"}", "local"},
                 {R"({"network_mode":"ts"})", "local"},
                 {R"({"network_mode":3})", "local"},
                 {R"({"network_mode":{"lan":null}})", "local"},
                 {R"({"network_mode":"lan","network_mode":"lan"})", "local"},
                 {R"({"network_mode":"lan"} trailing)", "local"},
                 {"not json", "local"},
                 {"[]", "local"},
                 {"{\"network_mode\":\"lan\"}\xff", kAsks},
                 {kFolder, kAsks}};
    // Each case is read under both answers, because one alone could hide a fallback: a file that
    // says "local" shows its effect only with `up`, one that says "tailscale" only with `down`.
    auto up = canned(R"({"BackendState":"Running","Self":{"TailscaleIPs":["100.100.1.2"]}})");
    auto down = canned(std::nullopt);
    for (const auto& c : cases) {
        TempDir dir;
        if (c.content) write_file(dir / "host-settings.json", c.content);
        else std::filesystem::create_directory(dir / "host-settings.json");
        std::string shown = c.content ? c.content : "(a folder)";
        // Wrapped in a string_view to compare the characters; == on two char pointers would
        // compare addresses.
        bool asks = std::string_view(c.mode) == kAsks;
        EXPECT_EQ(read_desired_network_mode(dir.path(), up), asks ? "tailscale" : c.mode) << shown;
        EXPECT_EQ(read_desired_network_mode(dir.path(), down), asks ? "local" : c.mode) << shown;
    }
}

TEST(DesiredNetworkMode, MissingFilePrefersTailscaleWhenThisMachineHasAnAddress) {
    TempDir dir;
    EXPECT_EQ(read_desired_network_mode(dir.path(), canned(std::nullopt, {"100.64.0.7"})), "tailscale");
    EXPECT_EQ(read_desired_network_mode(dir.path(), canned(std::nullopt, {"192.168.1.4"})), "local");
    // Reading stores nothing, so the next read asks Tailscale again instead of finding an earlier
    // answer.
    EXPECT_FALSE(std::filesystem::exists(dir / "host-settings.json"));
}

TEST(DesiredNetworkMode, SavesTheDaemonsLayout) {
    TempDir dir;
    // Neither "a" nor "b" exists yet, so saving has to make the missing folders too.
    auto nested = dir.path() / "a" / "b";
    ASSERT_TRUE(save_desired_network_mode(nested, "tailscale"));
    EXPECT_EQ(slurp(nested / "host-settings.json"), "{\n  \"network_mode\": \"tailscale\"\n}\n");
    // With no status and no interfaces the fallback would be "local", so "tailscale" can only have
    // come from the saved file.
    EXPECT_EQ(read_desired_network_mode(nested, canned(std::nullopt)), "tailscale");
}

TEST(DesiredNetworkMode, SaveFailsWhenTheFolderCannotBeMade) {
    TempDir dir;
    // A plain file where a parent folder is needed makes the save fail whatever rights the test
    // runs with, even as root.
    write_file(dir / "file", "x");
    auto saved = save_desired_network_mode(dir.path() / "file" / "sub", "lan");
    ASSERT_FALSE(saved);
    // Searching from position 0 makes this a prefix check; the reason that follows is left open
    // because its wording comes from the system.
    EXPECT_EQ(saved.error().rfind("failed writing host settings: ", 0), 0u) << saved.error();
}

TEST(DesiredNetworkMode, SelfDetection) {
    struct Case {
        const char* status;
        std::vector<std::string> interfaces;
        LocalTailscaleSelf expected;
    } cases[] = {
        {R"({"BackendState":"Running","Self":{"TailscaleIPs":["fd7a:115c:a1e0::5","100.90.1.1"],"DNSName":"mac.tail.ts.net."}})",
         {},
         {"100.90.1.1", "mac.tail.ts.net"}},
        {R"({"BackendState":"Running","Self":{"TailscaleIPs":["::ffff:100.90.1.2"],"DNSName":"..."}})",
         {},
         {"100.90.1.2", std::nullopt}},
        // A name without an address is dropped; the interfaces decide.
        {R"({"BackendState":"Running","Self":{"TailscaleIPs":["fd7a:115c:a1e0::5"],"DNSName":"mac.ts.net"}})",
         {"10.0.0.2", "100.70.0.9"},
         {"100.70.0.9", std::nullopt}},
        {R"({"BackendState":"Stopped","Self":{"TailscaleIPs":["100.90.1.1"]}})", {}, {}},
        {R"({"BackendState":"Running","Self":{"TailscaleIPs":[7,"nope"]}})", {"192.168.0.3"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect_local_tailscale_self(canned(c.status, c.interfaces)), c.expected) << c.status;
}

}  // namespace
}  // namespace lurvik::desktop
