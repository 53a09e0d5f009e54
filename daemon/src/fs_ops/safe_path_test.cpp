/*
 * Checks the path confinement against real folders and links on disk, plus two tests of pure text
 * handling. The fixture builds a fresh tree for each of its tests, with a workspace folder and
 * forbidden targets beside it. Two tables then feed path texts to the resolvers, and a shared
 * helper compares the result with the expected path or the exact error. Further tests cover a root
 * reached through a link, a missing root and a file replaced while it is being resolved.
 */
#include "fs_ops/safe_path.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "testing/engine_test_support.h"

namespace lurvik::fs_ops {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Messages are compared whole, so rewording an error in the resolver breaks the rows that expect
// it.
struct Case {
    const char* text;
    bool must_exist;
    std::optional<ErrorKind> kind;  // none: accepted
    std::string expect;             // message, or the path relative to the root when accepted
};

// `outside` and `wsx` lie next to `ws` under the same temporary folder, so a link can reach them
// with one "..", and an escape would find a real file rather than fail for want of one.
class SafePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ws = tmp.path() / "ws";
        write_file(ws / "src/main.rs", "fn main() {}\n");
        fs::create_directories(ws / "a/b/c");
        write_file(ws / "...", "x");
        write_file(ws / "..config", "x");
        write_file(ws / ".env", "x");
        write_file(tmp.path() / "outside/secret", "s");
        // "wsx" begins with "ws", so a confinement that compared paths as plain text prefixes
        // would let the `sibling` link through.
        write_file(tmp.path() / "wsx/file", "sibling");
        fs::create_directory_symlink(tmp.path() / "outside", ws / "out");
        // The missing target is given once as an absolute and once as a relative path, since the
        // two are resolved from different starting points.
        fs::create_symlink(tmp.path() / "outside/nothing", ws / "dangling_out");
        fs::create_symlink("../outside/nothing", ws / "dangling_rel_out");
        fs::create_symlink("../wsx/file", ws / "sibling");
        // Each link names the other, so following either one never reaches a file.
        fs::create_symlink("loop2", ws / "loop1");
        fs::create_symlink("loop1", ws / "loop2");
        fs::create_directory_symlink("src", ws / "inner");
        fs::create_symlink(ws / "src/main.rs", ws / "abs_inner");
        // The folder `src` exists and only the last name is missing, so a caller may create the
        // file through this link.
        fs::create_symlink("src/new.txt", ws / "dangling_in");
        // A link whose target leaves and re-enters the root stays acceptable.
        fs::create_symlink("../ws/src/main.rs", ws / "round_trip");
    }

    TempDir tmp;
    // Accepted results are compared with paths built from this one, so it has to be canonical
    // already: a link in the temporary folder's own path would make them differ.
    fs::path ws;

    // ASSERT_ macros return from this helper only, so a failing row does not stop the table's
    // loop. They also keep `error()` and the value from being read on the wrong kind of result.
    void expect_outcome(const Case& c, const Result<fs::path>& r) const {
        if (!c.kind) {
            ASSERT_TRUE(r.has_value()) << r.error().debug_string();
            EXPECT_EQ(r->string(), (ws / c.expect).string());
        } else {
            ASSERT_FALSE(r.has_value()) << "accepted as " << r->string();
            EXPECT_EQ(r.error().kind(), *c.kind) << r.error().debug_string();
            EXPECT_EQ(r.error().message(), c.expect);
        }
    }
};

TEST_F(SafePathTest, TableOfPaths) {
    const std::string outside = (tmp.path() / "outside").string();
    // The same link can fail differently by `must_exist`. `dangling_out` is NotFound when the
    // entry must exist, because its target is missing, but Forbidden when it may be created,
    // because the target would lie outside. "a/../src" is refused although it would end inside the
    // root: ".." is rejected as text, not folded. Three spaces are a legal file name, so that row
    // is accepted.
    const std::vector<Case> cases = {
        {"", true, ErrorKind::BadRequest, "path cannot be empty"},
        {"   ", false, std::nullopt, "   "},
        {"/", true, ErrorKind::BadRequest, "path cannot be empty"},
        {"///", true, ErrorKind::BadRequest, "path cannot be empty"},
        {".", true, ErrorKind::BadRequest, "path cannot be empty"},
        {"./", false, ErrorKind::BadRequest, "path cannot be empty"},
        {"a/../src", true, ErrorKind::Forbidden, "invalid path traversal component in 'a/../src'"},
        {"../ws/src/main.rs", false, ErrorKind::Forbidden, "invalid path traversal component in '../ws/src/main.rs'"},
        {"src/main.rs", true, std::nullopt, "src/main.rs"},
        // A host's absolute path is never taken for the workspace's own.
        {"/src/main.rs", true, ErrorKind::Forbidden, "absolute path outside the workspace: /src/main.rs"},
        {" src/main.rs \t", true, ErrorKind::NotFound, "path not found:  src/main.rs \t"},
        {"src/main.rs ", false, std::nullopt, "src/main.rs "},
        {"a//b/./c/", true, std::nullopt, "a/b/c"},
        {"...", true, std::nullopt, "..."},
        {"..config", true, std::nullopt, "..config"},
        {".env", true, std::nullopt, ".env"},
        {"src/missing.rs", true, ErrorKind::NotFound, "path not found: src/missing.rs"},
        {"new/dir/file.txt", false, std::nullopt, "new/dir/file.txt"},
        {"src/main.rs/x", true, ErrorKind::NotFound, "path not found: src/main.rs/x"},
        // Links out of the root.
        {"out", true, ErrorKind::Forbidden, "path escapes workspace root: out"},
        {"out/secret", true, ErrorKind::Forbidden, "path escapes workspace root: out/secret"},
        {"out/x.txt", false, ErrorKind::Forbidden, "target path escapes workspace root: out/x.txt"},
        {"sibling", true, ErrorKind::Forbidden, "path escapes workspace root: sibling"},
        {"sibling", false, ErrorKind::Forbidden, "target path escapes workspace root: sibling"},
        // Dangling links out: writing through them would create a file outside.
        {"dangling_out", false, ErrorKind::Forbidden, "target path escapes workspace root: dangling_out"},
        {"dangling_rel_out", false, ErrorKind::Forbidden, "target path escapes workspace root: dangling_rel_out"},
        {"dangling_out", true, ErrorKind::NotFound, "path not found: dangling_out"},
        // Loops.
        {"loop1", true, ErrorKind::NotFound, "path not found: loop1"},
        {"loop1/x", false, ErrorKind::Internal, "Too many levels of symbolic links (os error 40)"},
        // Links inside the root resolve to their target.
        {"inner/main.rs", true, std::nullopt, "src/main.rs"},
        {"abs_inner", true, std::nullopt, "src/main.rs"},
        {"round_trip", true, std::nullopt, "src/main.rs"},
        {"dangling_in", false, std::nullopt, "src/new.txt"},
        {"inner/new/deep.txt", false, std::nullopt, "src/new/deep.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("path '") + c.text + "' must_exist=" + (c.must_exist ? "true" : "false"));
        auto r = resolve_safe_path(ws, c.text, c.must_exist);
        expect_outcome(c, r);
    }
}

// The entry itself: its folders confined as above, its last component never followed.
TEST_F(SafePathTest, TableOfEntries) {
    // `must_exist` plays no part here, as resolve_safe_entry_path takes no such argument. "out" is
    // accepted because the link itself is the entry, while in "out/secret" it is a parent folder,
    // gets followed and leaves the root. Likewise "inner/main.rs" comes back as "src/main.rs".
    const std::vector<Case> cases = {
        {"out", false, std::nullopt, "out"},
        {"/./sibling", false, ErrorKind::Forbidden, "absolute path outside the workspace: /./sibling"},
        {"dangling_out", false, std::nullopt, "dangling_out"},
        {"loop1", false, std::nullopt, "loop1"},
        {"inner/main.rs", false, std::nullopt, "src/main.rs"},
        {"inner/missing/new.txt", false, std::nullopt, "src/missing/new.txt"},
        {"out/secret", false, ErrorKind::Forbidden, "target path escapes workspace root: out/secret"},
        {"a/../out", false, ErrorKind::Forbidden, "invalid path traversal component in 'a/../out'"},
        {"./", false, ErrorKind::BadRequest, "path cannot be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("path '") + c.text + "'");
        auto r = resolve_safe_entry_path(ws, c.text);
        expect_outcome(c, r);
    }
}

// Only a "/" at the very start is dropped: in "  /src//./a.txt \n" the two spaces are the first
// component, so the slash after them stays. ".." passes through unchanged, since refusing it is
// not this function's job.
TEST(ClientPathText, NormalisedAsTheConfinementReadsIt) {
    struct Case {
        const char* text;
        const char* normal;
    };
    for (const auto& c : std::vector<Case>{{"a.txt", "a.txt"},
                                           {"/src//./a.txt", "src/a.txt"},
                                           {"  /src//./a.txt \n", "  /src/a.txt \n"},
                                           {"dir /f", "dir /f"},
                                           {"//./dir/", "dir"},
                                           {"./", ""},
                                           {"a/../b", "a/../b"}}) {
        EXPECT_EQ(normalise_path_text(c.text), c.normal) << c.text;
    }
}

// The result must be spelled with the real folder, not with `ws_link`, even though the caller
// passed the link as root.
TEST_F(SafePathTest, RootReachedThroughLinkIsCanonicalised) {
    fs::create_directory_symlink(ws, tmp.path() / "ws_link");
    auto r = resolve_safe_path(tmp.path() / "ws_link", "src/main.rs", true);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, ws / "src/main.rs");
}

// "./" reports emptiness even with no root on disk, which pins the order: text first, file system
// second. Passing false for `must_exist` excuses a missing entry, never a missing root.
TEST_F(SafePathTest, MissingRootFailsAfterTextChecks) {
    const fs::path gone = tmp.path() / "gone";
    auto empty = resolve_safe_path(gone, "./", true);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message(), "path cannot be empty");
    auto r = resolve_safe_path(gone, "src/main.rs", false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(r.error().message(), "workspace root missing: No such file or directory (os error 2)");
}

// Saving a file replaces it by renaming a new one over it. A resolution that opened the old
// file just before must still name the file by its path, never by the name the kernel gives
// an unlinked file ("doc.txt (deleted)"), which a writer would then create beside it.
TEST_F(SafePathTest, FileReplacedByRenameMeanwhileKeepsItsPath) {
    // The file has to exist before the saver starts, or an early lookup with `must_exist` could
    // rightly report NotFound.
    write_file(ws / "doc.txt", "v0");
    std::atomic<bool> stop{false};
    std::thread saver([&] {
        for (int i = 0; !stop.load(); ++i) {
            write_file(ws / ".doc.tmp", std::to_string(i));
            // rename swaps the new file in atomically, so the name `doc.txt` exists at every
            // moment and each lookup has to succeed.
            fs::rename(ws / ".doc.tmp", ws / "doc.txt");
        }
    });
    std::set<std::string> seen;
    for (int i = 0; i < 20000; ++i) {
        for (bool must_exist : {true, false}) {
            auto r = resolve_safe_path(ws, "doc.txt", must_exist);
            // Errors go into the same set as paths, so one odd outcome among the 40000 lookups
            // shows up as an extra element. Asserting here instead could return with the thread
            // still joinable, which ends the process.
            seen.insert(r ? r->string() : r.error().debug_string());
        }
    }
    // Has to come before the join, as the saver loops until it sees the flag.
    stop = true;
    saver.join();
    EXPECT_EQ(seen, std::set<std::string>{(ws / "doc.txt").string()});
}

// The root counts as within itself. "/w/ab" shares the text "/w/a" but not the component, and "/"
// already ends in the separator, so a check that wanted another one after it would refuse
// "/anything".
TEST(PathWithin, ComparesWholeComponents) {
    EXPECT_TRUE(path_within("/w/a", "/w/a"));
    EXPECT_TRUE(path_within("/w/a", "/w/a/b"));
    EXPECT_FALSE(path_within("/w/a", "/w/ab"));
    EXPECT_FALSE(path_within("/w/a", "/w"));
    EXPECT_TRUE(path_within("/", "/anything"));
}

}  // namespace
}  // namespace lurvik::fs_ops
