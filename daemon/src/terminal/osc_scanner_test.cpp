/*
 * Tables of cases for the scanner and the rules applied to its payloads. The first test feeds
 * whole reads through scanner and rules together, so its expected values are final titles and
 * folders; the second calls title_from_osc directly, for lengths, control characters and
 * ill-formed bytes.
 */
#include "terminal/osc_scanner.h"

#include <gtest/gtest.h>

namespace lurvik {
namespace {

struct Expect {
    std::optional<std::string> title;
    std::optional<std::string> folder;
};

// Runs the reads through one scanner and applies the updates like a session record does.
Expect scan(std::vector<std::string> reads) {
    // One scanner serves all reads of a case, which is what lets a sequence split between them be
    // found.
    OscTitleScanner scanner;
    Expect out;
    for (const auto& r : reads) {
        std::vector<OscUpdate> updates;
        scanner.scan(r, updates);
        for (const auto& u : updates) {
            if (u.kind == OscUpdate::Kind::Title) {
                // A rejected update leaves the earlier value in place, so the result is the last
                // accepted one.
                if (auto t = title_from_osc(u.text)) out.title = t;
            } else if (auto f = working_folder_from_osc(u.text)) {
                out.folder = f;
            }
        }
    }
    return out;
}

TEST(OscTitleScanner, SequencesAcrossReadsAndTerminators) {
    const std::string esc = "\x1b";
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::optional<std::string> title;
        std::optional<std::string> folder;
    };
    // The two sides of kMaxPayload. The accepted 512 bytes still come out as 36 characters,
    // because the title rule cuts them afterwards.
    const std::string p512(512, 'x'), p513(513, 'x');
    // Where a sequence is dropped midway, the BEL that follows is read as plain output and must
    // yield nothing. The split folder case joins "%2" and "f" into one escape, which decodes to a
    // slash.
    const std::vector<Case> cases = {
        {"osc0 bel", {esc + "]0;build\a"}, "build", {}},
        {"osc2 bel", {esc + "]2;build\a"}, "build", {}},
        {"osc1 ignored", {esc + "]1;build\a"}, {}, {}},
        {"two-digit code ignored", {esc + "]22;build\a", esc + "]10;x\a"}, {}, {}},
        {"st terminator", {esc + "]0;build" + esc + "\\"}, "build", {}},
        {"split over reads", {esc + "]0;bu", "ild\a"}, "build", {}},
        {"split at every byte", {esc, "]", "0", ";", "b", "\a"}, "b", {}},
        {"esc then other byte drops", {esc + "]0;build" + esc + "x\a"}, {}, {}},
        {"double esc before bracket", {esc + esc + "]0;ok\a"}, "ok", {}},
        {"payload of 512 accepted", {esc + "]0;" + p512 + "\a"}, std::string(36, 'x'), {}},
        {"payload of 513 dropped", {esc + "]0;" + p513 + "\a"}, {}, {}},
        {"scanning goes on after a drop", {esc + "]0;" + p513 + "\a" + esc + "]0;next\a"}, "next", {}},
        {"text around", {"abc" + esc + "]0;t1\adef" + esc + "]2;t2\a"}, "t2", {}},
        {"osc7 file url with escapes", {esc + "]7;file://host/Users/me/My%20Project\a"}, {}, "/Users/me/My Project"},
        {"osc7 split with lower-case escape", {esc + "]7;file://h/tmp/a%2", "fb\a"}, {}, "/tmp/a/b"},
        {"osc7 bad escape kept", {esc + "]7;/tmp/100%zz\a"}, {}, "/tmp/100%zz"},
        {"osc7 host without path", {esc + "]7;file://host\a"}, {}, {}},
        {"osc7 plain path", {esc + "]7;/tmp\a"}, {}, "/tmp"},
        {"osc7 relative ignored", {esc + "]7;tmp/x\a"}, {}, {}},
    };
    for (const auto& c : cases) {
        Expect got = scan(c.reads);
        EXPECT_EQ(got.title, c.title) << c.name;
        EXPECT_EQ(got.folder, c.folder) << c.name;
    }
}

// For characters of several bytes, which the fill constructor of std::string cannot repeat.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(OscTitleScanner, TitleRule) {
    struct Case {
        std::string text;
        std::optional<std::string> title;
    };
    const std::string forty_with_slash = "/home/someone/projects/longer-name/build";  // 40 chars
    // The case needs a text above the 36-character limit; a shorter one would be returned whole
    // and never reach the last-piece rule.
    ASSERT_EQ(forty_with_slash.size(), 40u);
    const std::string forty_plain(40, 'a');
    // The literals with \x7f and \x85 are broken before "b" because a hex escape takes in every
    // hex digit that follows, and b is one. For the slash and 37 c's, the last piece is one
    // character too long, so the first 36 characters are expected: the slash and 35 c's.
    const std::vector<Case> cases = {
        {"  build  ", "build"},
        {"   ", std::nullopt},
        {"\x01\x02", std::nullopt},
        {"a\x7f"
         "b",
         "ab"},
        {"a\xc2\x85"
         "b",
         "ab"},  // U+0085 is a control character
        {forty_with_slash, "build"},
        {forty_plain, std::string(36, 'a')},
        {std::string(40, 'b') + "/", std::string(36, 'b')},
        {"/" + std::string(37, 'c'), std::string(37, 'c').substr(0, 35).insert(0, "/")},
        {std::string(36, 'd'), std::string(36, 'd')},
        // Counted in characters, not bytes: 36 characters of 54 bytes fit.
        {std::string(18, 'e') + repeat("\xc3\xa9", 18), std::string(18, 'e') + repeat("\xc3\xa9", 18)},
        {repeat("\xc3\xa9", 37), repeat("\xc3\xa9", 36)},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(title_from_osc(c.text), c.title) << c.text;
}

}  // namespace
}  // namespace lurvik
