/*
 * Checks the fact finders and the host information record, mostly with fixed inputs: address
 * lists, canned Tailscale output, made-up environments and fixed probes. A few tests ask the real
 * machine instead, and these check only what holds on different machines, such as the range of an
 * address rather than its value. The record tests pass the probes a run counter, which shows how
 * often the facts are asked for.
 */
#include "host/host_facts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "host/host_info.h"
#include "protocol/root.h"
#include "testing/canned_runner.h"
#include "testing/test_support.h"

namespace lurvik {
namespace {

namespace ip = boost::asio::ip;

// make_address_v4 throws on malformed text, so a mistyped address fails the test instead of being
// skipped.
std::vector<ip::address_v4> v4s(std::initializer_list<const char*> texts) {
    std::vector<ip::address_v4> out;
    for (auto t : texts) out.push_back(ip::make_address_v4(t));
    return out;
}

TEST(LanAddress, FirstPrivateAddressInInterfaceOrder) {
    struct Case {
        std::vector<ip::address_v4> in;
        std::optional<std::string> lan;
    };
    std::vector<Case> cases = {
        {v4s({"127.0.0.1", "169.254.3.4", "192.168.1.20", "10.0.0.7"}), "192.168.1.20"},
        {v4s({"172.32.0.5"}), std::nullopt},
        {v4s({"172.15.255.255", "172.16.0.1"}), "172.16.0.1"},
        {v4s({"172.31.255.255"}), "172.31.255.255"},
        {v4s({"100.101.102.103", "8.8.8.8", "10.1.2.3"}), "10.1.2.3"},
        {v4s({"192.169.0.1", "11.0.0.1"}), std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(first_private_lan_ipv4(c.in), c.lan);
}

TEST(LanAddress, RealInterfacesIncludeLoopbackAndGiveAPrivateAddressOrNone) {
    auto list = interface_ipv4_addresses();
    EXPECT_NE(std::find(list.begin(), list.end(), ip::address_v4::loopback()), list.end());
    if (auto lan = detect_lan_ip()) {
        auto a = ip::make_address_v4(*lan);
        // The machine's address can't be known here, so it goes back through the picker, which
        // gives a value only for a private address.
        EXPECT_TRUE(first_private_lan_ipv4({a}).has_value()) << *lan;
    }
}

TEST(TailscaleSelfDetection, StatusFirstThenInterfaceFallback) {
    testing::CannedRunner runner;
    TailscaleClient client(runner, {"tailscale"});
    auto interfaces = [] { return v4s({"127.0.0.1", "192.168.1.2", "100.90.0.1", "100.91.0.1"}); };

    runner.any_program = testing::CannedRunner::exited(
        0, R"({"BackendState":"Running","Self":{"TailscaleIPs":["100.70.0.1"],"DNSName":"box.ts.net."}})");
    // The same callable serves every step; swapping `any_program` in the runner changes what its
    // next call reads.
    auto status = [&] { return client.status_json(); };
    auto self = detect_tailscale_self(status, interfaces);
    EXPECT_EQ(self.ipv4, "100.70.0.1");
    // The status gives the name as "box.ts.net." and the closing dot must be gone.
    EXPECT_EQ(self.dns_name, "box.ts.net");

    // Only a name: both returned, no fallback for the address.
    runner.any_program =
        testing::CannedRunner::exited(0, R"({"BackendState":"Running","Self":{"DNSName":"box.ts.net"}})");
    self = detect_tailscale_self(status, interfaces);
    EXPECT_FALSE(self.ipv4);
    EXPECT_EQ(self.dns_name, "box.ts.net");

    for (std::optional<std::string> out :
         {std::optional<std::string>(R"({"BackendState":"Stopped","Self":{"TailscaleIPs":["100.70.0.1"]}})"),
          std::optional<std::string>(R"({"BackendState":"Running","Self":{}})"), std::optional<std::string>("garbage"),
          std::optional<std::string>()}) {
        // Clearing first matters for the last entry, which would otherwise reuse the "garbage"
        // output.
        runner.any_program.reset();
        if (out) runner.any_program = testing::CannedRunner::exited(0, *out);
        self = detect_tailscale_self(status, interfaces);
        EXPECT_EQ(self.ipv4, "100.90.0.1");
        EXPECT_FALSE(self.dns_name);
    }

    runner.any_program.reset();
    self = detect_tailscale_self(status, [] { return v4s({"127.0.0.1", "10.0.0.1"}); });
    EXPECT_FALSE(self.ipv4 || self.dns_name);
}

TEST(HostName, SourcesInOrder) {
    EXPECT_EQ(compute_display_hostname("builder.example.com", "env"), "builder");
    EXPECT_EQ(compute_display_hostname(" box \n", "env"), "box");
    EXPECT_EQ(compute_display_hostname("", "  env-name \n"), "env-name");
    // Both sources are set but end up empty, one after the cut at the dot and the other after
    // trimming.
    EXPECT_EQ(compute_display_hostname(".local", " "), "Mac");
    // The byte 0xff never occurs in UTF-8, so this HOSTNAME is dropped rather than repaired.
    EXPECT_EQ(compute_display_hostname(std::nullopt, "bad\xff"), "Mac");
    EXPECT_EQ(compute_display_hostname(std::nullopt, std::nullopt), "Mac");
}

TEST(HostName, SystemFactsNameIsStableAndNotEmpty) {
    auto facts = make_system_host_facts(system_os_env());
    auto first = facts->hostname();
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first.find('.'), std::string::npos);
    EXPECT_EQ(facts->hostname(), first);
    // Without HOSTNAME, display_hostname can give only the system name or "Mac".
    EXPECT_EQ(first, display_hostname(FixedEnvironment({})));
}

TEST(HomeFolder, BrowseHomeThenHomeThenRoot) {
    struct Case {
        std::optional<std::string> browse_home, home;
        std::string expected;
    };
    // A blank or badly encoded browse home must give way to HOME, not stop the search or lead
    // straight to "/".
    std::vector<Case> cases = {
        {" /srv/browse ", "/home/u", "/srv/browse"}, {"   ", " /home/u\t", "/home/u"},
        {std::nullopt, "/home/u", "/home/u"},        {"", "", "/"},
        {std::nullopt, std::nullopt, "/"},           {"/bad\xff", "/home/u", "/home/u"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> vars;
        // A null leaves the variable unset while "" sets it empty, so the rows cover both.
        if (c.browse_home) vars["LURVIK_BROWSE_HOME"] = *c.browse_home;
        if (c.home) vars["HOME"] = *c.home;
        EXPECT_EQ(resolve_home_dir(FixedEnvironment(vars)), c.expected);
    }
}

TEST(HomeFolder, T3FolderFollowsTheHomeUnlessSet) {
    std::map<std::string, std::string> vars{{"HOME", "/home/u"}, {"LURVIK_BROWSE_HOME", "/srv/b"}};
    vars["LURVIK_T3_DIR"] = " /data/t3 ";
    EXPECT_EQ(resolve_t3_dir(FixedEnvironment(vars)), "/data/t3");
    vars["LURVIK_T3_DIR"] = "  ";
    // The blank value counts as unset, and the default then follows LURVIK_BROWSE_HOME, which
    // ranks before HOME.
    EXPECT_EQ(resolve_t3_dir(FixedEnvironment(vars)), "/srv/b/.t3");
    vars.erase("LURVIK_BROWSE_HOME");
    vars.erase("LURVIK_T3_DIR");
    EXPECT_EQ(resolve_t3_dir(FixedEnvironment(vars)), "/home/u/.t3");
}

// The first probe keeps the pointer, so the counter must outlive the returned probes.
HostFactProbes fixed_probes(int* tailscale_runs) {
    return {
        [tailscale_runs] {
            ++*tailscale_runs;
            return TailscaleSelf{"100.70.0.1", "box.ts.net"};
        },
        [] { return std::optional<std::string>("192.168.1.20"); },
        [] { return std::string("box"); },
        [] { return std::filesystem::path("/home/u"); },
    };
}

TEST(HostInfo, FillsEveryFieldFromConfigAndProbes) {
    int runs = 0;
    // The recorded port 9 is a decoy: with 7420 configured it must not show up in the record.
    HostInfoConfig config{"0.0.0.0", 7420, "tailscale", [] { return std::uint16_t{9}; }};
    auto info = build_host_info(config, fixed_probes(&runs));
    // Comparing the whole text also pins the member names and their order.
    EXPECT_EQ(proto::to_json(info),
              fmt::format(R"({{"hostname":"box","os":"{}","arch":"{}",)", platform_os(), platform_arch()) +
                  R"("home_dir":"/home/u","network_mode":"tailscale",)"
                  R"("bind":"0.0.0.0","port":7420,"tailscale_ip":"100.70.0.1","tailscale_dns":"box.ts.net",)"
                  R"("lan_ip":"192.168.1.20"})");
    build_host_info(config, fixed_probes(&runs));
    EXPECT_EQ(runs, 2);  // not cached
}

TEST(HostInfo, PlatformNamesAreTheRealOnes) {
#if defined(__linux__)
    EXPECT_EQ(platform_os(), "linux");
#endif
#if defined(__x86_64__)
    EXPECT_EQ(platform_arch(), "x86_64");
#elif defined(__aarch64__)
    EXPECT_EQ(platform_arch(), "aarch64");
#endif
}

TEST(HostInfo, PortZeroUsesTheRecordedPort) {
    int runs = 0;
    HostInfoConfig config{"127.0.0.1", 0, "local", [] { return std::uint16_t{43125}; }};
    EXPECT_EQ(build_host_info(config, fixed_probes(&runs)).port, 43125);
    // With no function to ask, the port stays 0 and building the record still works.
    config.recorded_port = nullptr;
    EXPECT_EQ(build_host_info(config, fixed_probes(&runs)).port, 0);
}

TEST(HostInfo, RealProbesNeverFail) {
    OsEnv os = system_os_env();
    // The replaced environment holds just this variable, so the expected home folder doesn't
    // depend on who runs the test.
    os.environment = std::make_shared<const FixedEnvironment>(
        std::map<std::string, std::string>{{"LURVIK_BROWSE_HOME", "/srv/browse"}});
    auto facts = make_system_host_facts(os);
    auto info = build_host_info(HostInfoConfig{"127.0.0.1", 7420, "local", nullptr}, host_fact_probes(*facts));
    EXPECT_EQ(info.home_dir, "/srv/browse");
    EXPECT_EQ(info.hostname, facts->hostname());
    EXPECT_EQ(info.os, platform_os());
    // The machine may have no Tailscale address, so its range is checked only when one is found.
    if (info.tailscale_ip) {
        EXPECT_TRUE(in_tailscale_range(ip::make_address(*info.tailscale_ip)));
    }
}

}  // namespace
}  // namespace lurvik
