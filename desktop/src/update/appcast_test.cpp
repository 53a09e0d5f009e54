/*
 * Tests the updater's pure logic: reading the feed, deciding whether an item is newer, parsing
 * versions and build numbers, and reading settings from an application bundle. The feed tests
 * build their XML from three small string helpers and compare whole item lists, so order and field
 * values are checked together. The bundle test rewrites one Info.plist in a temporary folder and
 * reads it again after each change. URLs and signatures are compared as text only; nothing is
 * downloaded or verified here.
 */
#include "update/appcast.h"

#include <gtest/gtest.h>

#include "testing/process_test_support.h"
#include "update/bundle_config.h"
#include "update/semantic_version.h"

namespace lurvik::desktop {
namespace {

using lurvik::testing::write_file;
using lurvik::testing::TempDir;

std::string item(const std::string& inner) { return "<item>" + inner + "</item>"; }
// `extra` lands inside the tag after the signature, so a case can add a length or a second
// signature attribute under another prefix.
std::string enclosure(const std::string& url, const std::string& signature, const std::string& extra = "") {
    return "<enclosure url=\"" + url + "\" sparkle:edSignature=\"" + signature + "\" " + extra + "/>";
}
// Only the sparkle prefix is declared, so the "other:" attribute used below has no namespace
// declaration, and the parser is still expected to accept the document.
std::string feed(const std::string& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?><rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><title>Lurvik</title>)" +
           items + "</channel></rss>";
}

// Each item covers a separate fallback. A short version string is preferred to the title; without
// one the title serves, losing a leading "Version " ("Version 0.6.0" gives "0.6.0") but otherwise
// kept whole ("Second five"). Of two enclosures the later one counts, with its URL and signature
// trimmed.
TEST(Appcast, ItemsAreFilteredConvertedAndOrderedByBuild) {
    std::string text =
        feed(item("<title>Version 0.6.0</title><sparkle:version>5</sparkle:version>" +
                  enclosure("https://u/5.tar.gz", "c2ln", "length=\" +42 \"")) +
             item("<title>no build</title><sparkle:shortVersionString> 0.4.0 </sparkle:shortVersionString>" +
                  enclosure("https://u/n.tar.gz", "c2ln") +
                  "<description><![CDATA[  <b>bold</b> &amp; more ]]></description>") +
             item("<sparkle:version>9</sparkle:version><sparkle:shortVersionString>0.9.0</sparkle:shortVersionString>"
                  "<enclosure url=\"https://u/9.tar.gz\"/>") +  // no signature: ignored despite the highest build
             item("<sparkle:version>7</sparkle:version><sparkle:shortVersionString>0.7.0</sparkle:shortVersionString>"
                  "<description>Fixes &lt;one&gt; &#x2014; two</description>" +
                  enclosure("https://u/7a.tar.gz", "c2ln", "length=\"x\"") +
                  enclosure(" https://u/7.tar.gz ", " c2ln ", "other:edSignature=\"b3Ro\"")) +
             item("<sparkle:version>5</sparkle:version><title>Second five</title>" +
                  enclosure("https://u/5b.tar.gz", "c2ln")));
    auto items = parse_appcast_xml(text);
    ASSERT_TRUE(items) << items.error();
    // Build 9 is missing because its enclosure has no signature. The two items with build 5 keep
    // their document order, and the item without a build sorts last. The length " +42 " reads as
    // 42, while an absent or non-numeric one gives 0. Entities are decoded in plain text, but
    // inside CDATA "&amp;" stays as written.
    std::vector<AppcastItem> expected = {
        {7, "0.7.0", "https://u/7.tar.gz", "b3Ro", "Fixes <one> \xE2\x80\x94 two", 0},
        {5, "0.6.0", "https://u/5.tar.gz", "c2ln", std::nullopt, 42},
        {5, "Second five", "https://u/5b.tar.gz", "c2ln", std::nullopt, 0},
        {std::nullopt, "0.4.0", "https://u/n.tar.gz", "c2ln", "<b>bold</b> &amp; more", 0},
    };
    EXPECT_EQ(*items, expected);

    // The item element is never closed, so the document is malformed. Checking only the prefix
    // leaves the XML library free to word the rest of the message.
    auto broken = parse_appcast_xml("<rss><channel><item></channel>");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("invalid appcast XML: ", 0), 0u) << broken.error();
    // A well-formed feed without items is a success with an empty list, not an error.
    EXPECT_TRUE(parse_appcast_xml(feed(""))->empty());
}

// Each row gives the running version and build, then those of the item, and the expected answer.
// Rows with a usable build on both sides must ignore the version text; the others reach the
// semantic comparison, where "beta.10" has to beat "beta.2" by value although it sorts lower as
// bytes.
TEST(Appcast, RemoteIsNewer) {
    struct Case {
        std::string current;
        std::optional<std::uint64_t> current_build;
        std::string item_version;
        std::optional<std::uint64_t> item_build;
        bool newer;
    } cases[] = {
        {"0.5.1", 12, "9.0.0", 11, false},  // builds decide
        {"0.5.1", 12, "0.1.0", 13, true},
        {"0.5.1", 0, "0.5.2", 3, true},  // a build of 0 does not count
        {"v0.5.1", std::nullopt, "0.5.2", 3, true},
        {"0.5.2", std::nullopt, "0.5.2-beta.1", std::nullopt, false},
        {"0.5.2-beta.1", std::nullopt, "0.5.2", std::nullopt, true},
        {"0.5.2-beta.2", std::nullopt, "0.5.2-beta.10", std::nullopt, true},
        {"0.5.2-alpha", std::nullopt, "0.5.2-1", std::nullopt, false},  // numeric identifiers rank lower
        {"0.5.1", std::nullopt, "1.0", std::nullopt, false},            // unparseable
        {"0.5.1", std::nullopt, "0.5.1", std::nullopt, false},
        {"0.5.1+a", std::nullopt, "0.5.1+b", std::nullopt, true},  // build metadata last
        {"0.5.1", 12, " v0.6.0 ", std::nullopt, true},             // no item build: versions
    };
    // URL and signature stay empty because the comparison depends only on version and build.
    for (const auto& c : cases) {
        AppcastItem item;
        item.version = c.item_version;
        item.build = c.item_build;
        EXPECT_EQ(is_remote_newer(c.current, c.current_build, item), c.newer) << c.current << " vs " << c.item_version;
    }
    // Leading zeros are refused in the three core numbers and in numeric pre-release identifiers.
    // "0a" passes because it is alphanumeric, and "001" passes because build metadata has no such
    // rule.
    EXPECT_FALSE(parse_semantic_version("01.2.3"));
    EXPECT_FALSE(parse_semantic_version("1.2.3-01"));
    EXPECT_TRUE(parse_semantic_version("1.2.3-0a.1+001"));
    EXPECT_EQ(parse_build_number("+12"), 12u);
    EXPECT_FALSE(parse_build_number("12a"));
}

TEST(Appcast, BundleUpdateConfig) {
    TempDir tmp;
    auto bundle = tmp / "Lurvik.app";
    // Only the folders are created, not the executable: the bundle lookup works on the path's
    // names alone.
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    // Each call writes a complete dictionary, so a key left out of a later call is absent and its
    // default must appear.
    auto plist = [&](const std::string& entries) {
        write_file(bundle / "Contents" / "Info.plist",
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + entries + "</dict></plist>");
    };
    BundleDefaults defaults{"0.5.1", "https://default/feed", "DEFAULTKEY"};

    EXPECT_EQ(resolve_app_bundle(bundle / "Contents" / "MacOS" / "lurvik-desktop"), bundle);
    // The first path has the wrong folder names; the second has the right ones, but its outer
    // folder lacks the ".app" ending.
    EXPECT_FALSE(resolve_app_bundle(tmp / "bin" / "lurvik-desktop"));
    EXPECT_FALSE(resolve_app_bundle(tmp / "Lurvik" / "Contents" / "MacOS" / "lurvik-desktop"));

    plist(
        "<key>CFBundleIdentifier</key><string>com.lurvik.v2</string>"
        "<key>CFBundleShortVersionString</key><string> 0.5.3 </string><key>CFBundleVersion</key><string>+17</string>"
        "<key>SUFeedURL</key><string>http://127.0.0.1:1/feed</string><key>SUPublicEDKey</key><string>KEY</string>");
    // Without an override every setting comes from the plist: " 0.5.3 " is trimmed and "+17" reads
    // as 17.
    auto c = read_bundle_update_config(bundle, std::nullopt, defaults);
    EXPECT_EQ(c.current_version, "0.5.3");
    EXPECT_EQ(c.current_build, 17u);
    EXPECT_EQ(c.feed_url, "http://127.0.0.1:1/feed");
    EXPECT_EQ(c.public_key, "KEY");
    EXPECT_FALSE(c.development_build);
    // The override wins for the feed only; blanks count as unset.
    c = read_bundle_update_config(bundle, " http://127.0.0.1:2/x ", defaults);
    EXPECT_EQ(c.feed_url, "http://127.0.0.1:2/x");
    EXPECT_EQ(c.public_key, "KEY");
    EXPECT_EQ(read_bundle_update_config(bundle, "  ", defaults).feed_url, "http://127.0.0.1:1/feed");

    plist(
        "<key>CFBundleIdentifier</key><string>com.lurvik.v2.dev</string><key>CFBundleVersion</key><string>0</string>");
    // The identifier ends in ".dev", which marks a development build. A build of 0 is treated as
    // unknown, and the keys that are absent fall back to the defaults.
    c = read_bundle_update_config(bundle, std::nullopt, defaults);
    EXPECT_TRUE(c.development_build);
    EXPECT_EQ(c.current_build, std::nullopt);
    EXPECT_EQ(c.current_version, "0.5.1");
    EXPECT_EQ(c.feed_url, "https://default/feed");
    EXPECT_EQ(c.public_key, "DEFAULTKEY");
    // The same development bundle stops counting as one once a feed override is given.
    EXPECT_FALSE(read_bundle_update_config(bundle, "http://127.0.0.1:2/x", defaults).development_build);

    // No bundle: a development build; an unreadable Info.plist: not one.
    EXPECT_TRUE(read_bundle_update_config(std::nullopt, std::nullopt, defaults).development_build);
    write_file(bundle / "Contents" / "Info.plist", "not a plist");
    EXPECT_FALSE(read_bundle_update_config(bundle, std::nullopt, defaults).development_build);
}

}  // namespace
}  // namespace lurvik::desktop
