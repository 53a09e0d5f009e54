/*
 * Covers mode parsing, the peer rules, and the settings file that stores the mode. The settings
 * tests write host-settings.json into a temporary folder and compare three readers:
 * load_host_settings always yields a mode, while read_host_settings and
 * read_host_settings_leniently can also yield nothing. The last tests check the saved bytes, the
 * folder's permissions, and saving while another thread reads.
 */
#include "host/network_mode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "host/host_settings.h"
#include "testing/test_support.h"

namespace lurvik {
namespace {

using boost::asio::ip::make_address;

TEST(NetworkMode, ParsesNamesAndAliases) {
    struct Case {
        const char* text;
        NetworkMode mode;
    };
    // The last row wraps the name in U+00A0 and U+3000, so trimming has to know Unicode white
    // space and not just ASCII blanks.
    for (auto c : {Case{"local", NetworkMode::Local}, Case{"LoopBack", NetworkMode::Local},
                   Case{"  Tailscale \n", NetworkMode::Tailscale}, Case{"TS", NetworkMode::Tailscale},
                   Case{"Tailscale_Only", NetworkMode::Tailscale}, Case{"All", NetworkMode::Lan},
                   Case{"LAN", NetworkMode::Lan}, Case{"\xc2\xa0lan\xe3\x80\x80", NetworkMode::Lan}}) {
        auto m = parse_network_mode(c.text);
        ASSERT_TRUE(m) << c.text;
        EXPECT_EQ(*m, c.mode) << c.text;
    }
}

TEST(NetworkMode, RefusalQuotesTrimmedLowerCasedText) {
    // The alias is spelled with an underscore, so the hyphenated form is refused.
    EXPECT_EQ(parse_network_mode("tailscale-only").error(),
              "invalid network mode 'tailscale-only' (expected 'local', 'tailscale', or 'lan')");
    // Blanks alone fold to an empty string, which is refused like any unknown name and quoted as
    // ''.
    EXPECT_EQ(parse_network_mode("   ").error(), "invalid network mode '' (expected 'local', 'tailscale', or 'lan')");
    EXPECT_EQ(parse_network_mode(" ALLX ").error(),
              "invalid network mode 'allx' (expected 'local', 'tailscale', or 'lan')");
}

TEST(NetworkMode, TextForms) {
    EXPECT_EQ(network_mode_text(NetworkMode::Local), "local");
    EXPECT_EQ(network_mode_text(NetworkMode::Tailscale), "tailscale");
    EXPECT_EQ(network_mode_text(NetworkMode::Lan), "lan");
}

TEST(NetworkMode, PeerRules) {
    struct Case {
        const char* ip;
        bool local, tailscale;
    };
    // There is no column for Lan because it admits every row. A row that is true for local is also
    // true for tailscale, since that mode adds a range to loopback and takes nothing away.
    for (auto c : {Case{"127.9.9.9", true, true}, Case{"::1", true, true}, Case{"::ffff:127.0.0.1", true, true},
                   Case{"100.64.0.1", false, true}, Case{"100.127.255.255", false, true},
                   Case{"::ffff:100.100.1.1", false, true}, Case{"100.63.255.255", false, false},
                   Case{"100.128.0.1", false, false}, Case{"192.168.1.10", false, false},
                   Case{"fd7a:115c:a1e0:1234::5", false, true}, Case{"fd7a:115c:a1e1::1", false, false},
                   Case{"fe80::1", false, false}, Case{"0.0.0.0", false, false}, Case{"8.8.8.8", false, false}}) {
        auto a = make_address(c.ip);
        EXPECT_EQ(is_allowed_peer_ip(a, NetworkMode::Local), c.local) << c.ip;
        EXPECT_EQ(is_allowed_peer_ip(a, NetworkMode::Tailscale), c.tailscale) << c.ip;
        EXPECT_TRUE(is_allowed_peer_ip(a, NetworkMode::Lan)) << c.ip;
    }
}

TEST(HostSettings, DataFolderFollowsHome) {
    // The environment is a fixed map, so the result does not depend on the HOME of whoever runs
    // the test.
    EXPECT_EQ(default_data_dir(FixedEnvironment(std::map<std::string, std::string>{{"HOME", "/tmp/somewhere"}})),
              std::filesystem::path("/tmp/somewhere/.lurvik-v2"));
    EXPECT_EQ(default_data_dir(FixedEnvironment(std::map<std::string, std::string>{})),
              std::filesystem::path(".lurvik-v2"));
    // A HOME that is not valid UTF-8 counts as unset, which leaves the relative folder name.
    EXPECT_EQ(default_data_dir(FixedEnvironment(std::map<std::string, std::string>{{"HOME", "/tmp/\xff"}})),
              std::filesystem::path(".lurvik-v2"));
}

TEST(HostSettings, ReadsOnlyExactFiles) {
    testing::TempDir dir;
    struct Case {
        const char* text;
        NetworkMode mode;
    };
    // Names must match exactly here: "Tailscale", "ts" and " lan" all read as Local, although
    // parse_network_mode would take them. An object with the name as its key and null as its value
    // is accepted. A repeated key, text after the object or a stray byte spoils the whole file,
    // even when the mode before it is well formed.
    for (auto c :
         {Case{R"({"network_mode":"lan"})", NetworkMode::Lan},
          Case{R"({"x":[1,{"y":null}],"network_mode":"tailscale","z":true})", NetworkMode::Tailscale},
          Case{R"({"network_mode":{"lan":null}})", NetworkMode::Lan},
          Case{R"({"network_mode":"Tailscale"})", NetworkMode::Local},
          Case{R"({"network_mode":"ts"})", NetworkMode::Local}, Case{R"({"network_mode":" lan"})", NetworkMode::Local},
          Case{R"({"network_mode":null})", NetworkMode::Local},
          Case{R"({"network_mode":"lan","network_mode":"lan"})", NetworkMode::Local},
          Case{R"({"network_mode":"lan"} x)", NetworkMode::Local}, Case{"", NetworkMode::Local},
          Case{"{}", NetworkMode::Local}, Case{"null", NetworkMode::Local},
          Case{"{\"network_mode\":\"lan\"}\xff", NetworkMode::Local}}) {
        testing::write_file(dir / "host-settings.json", c.text);
        // While the file exists both readers must agree, bad content included; they part only once
        // it is removed below.
        EXPECT_EQ(load_host_settings(dir.path()), c.mode) << c.text;
        EXPECT_EQ(read_host_settings(dir.path()), c.mode) << c.text;
    }
    std::filesystem::remove(dir / "host-settings.json");
    // load_host_settings turns absence into the default, so a caller that must know whether a mode
    // was ever saved needs read_host_settings.
    EXPECT_EQ(load_host_settings(dir.path()), NetworkMode::Local);
    EXPECT_EQ(read_host_settings(dir.path()), std::nullopt) << "no file is told apart from a bad one";
}

// The desktop's reading of the same file: lenient names, and no file told apart from an
// unreadable one only where the text cannot be read.
TEST(HostSettings, ReadsLenientlyForTheDesktop) {
    testing::TempDir dir;
    // Case and surrounding blanks are forgiven, as in parse_mode_name, so "Tailscale" and " LAN\n"
    // are taken. The alias "ts" and the object form are not, and fall to Local. Only the row with
    // an invalid UTF-8 byte expects nothing, the same answer as for the missing file at the end.
    struct Case {
        const char* text;
        std::optional<NetworkMode> mode;
    } cases[] = {
        {R"({"network_mode":"Tailscale"})", NetworkMode::Tailscale},
        {"{\"network_mode\":\" LAN\\n\"}", NetworkMode::Lan},
        {R"({"other":1,"network_mode":"local"})", NetworkMode::Local},
        {R"({"network_mode":"ts"})", NetworkMode::Local},
        {R"({"network_mode":{"lan":null}})", NetworkMode::Local},
        {R"({"network_mode":"lan","network_mode":"lan"})", NetworkMode::Local},
        {R"({"network_mode":"lan"} x)", NetworkMode::Local},
        {"{}", NetworkMode::Local},
        {"{\"network_mode\":\"lan\"}\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        testing::write_file(dir / "host-settings.json", c.text);
        EXPECT_EQ(read_host_settings_leniently(dir.path()), c.mode) << c.text;
    }
    std::filesystem::remove(dir / "host-settings.json");
    EXPECT_EQ(read_host_settings_leniently(dir.path()), std::nullopt);
}

TEST(HostSettings, SaveCreatesDirectoryAndRoundTrips) {
    testing::TempDir dir;
    // Neither level exists yet, so saving has to create both.
    auto sub = dir / "a" / "b";
    ASSERT_TRUE(save_host_settings(sub, NetworkMode::Lan));
    // Compares the exact bytes, so a change of indentation or a lost final newline fails here even
    // if the file still parses.
    EXPECT_EQ(testing::slurp(sub / "host-settings.json"), "{\n  \"network_mode\": \"lan\"\n}\n");
    EXPECT_EQ(load_host_settings(sub), NetworkMode::Lan);
    ASSERT_TRUE(save_host_settings(sub, NetworkMode::Tailscale));
    EXPECT_EQ(load_host_settings(sub), NetworkMode::Tailscale);
    struct stat st {};
    ASSERT_EQ(::stat(sub.c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the data directory is owner-only";
}

// A reader never sees a half-written file (which reads back as local): the file is
// replaced whole, never truncated and rewritten in place.
TEST(HostSettings, SaveReplacesTheFileWhole) {
    testing::TempDir dir;
    // Saved before the reader starts: a missing file loads as Local and would be counted as a
    // failure.
    ASSERT_TRUE(save_host_settings(dir.path(), NetworkMode::Lan));
    // Held open, the first file's inode cannot be freed and handed to a later file.
    const int first = ::open((dir / "host-settings.json").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    struct stat before {};
    ::fstat(first, &before);
    // Both variables are shared with the reader thread, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> local_reads{0};
    std::thread reader([&] {
        // The writer stores only Lan and Tailscale, so a Local result means the reader met a
        // missing, empty or partial file.
        while (!stop)
            if (load_host_settings(dir.path()) == NetworkMode::Local) ++local_reads;
    });
    // Odd rounds write Lan and even rounds Tailscale, so the content changes on each save.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(save_host_settings(dir.path(), i % 2 ? NetworkMode::Lan : NetworkMode::Tailscale));
    stop = true;
    // Joining first makes the count final before it is checked.
    reader.join();
    EXPECT_EQ(local_reads, 0);
    struct stat after {};
    ::stat((dir / "host-settings.json").c_str(), &after);
    // A different inode under the same name shows that a new file took the old one's place.
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
    ::close(first);
    // Counts the folder's entries after 301 saves; only the settings file itself may remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary file was left";
}

}  // namespace
}  // namespace lurvik
