/*
 * Builds a throwaway workspace with links inside it and links out of it, then checks what
 * confinement makes of a path: the folder held, the name left over and the folders still to
 * create. Held folders are recognised by asking the file system about the descriptor, so a
 * right-looking path text cannot hide a wrong folder. The later tests go on to create the missing
 * folders and to open files below a descriptor without following links. Every test gets a fresh
 * tree, so what one plants does not reach the next.
 */
#include "fs_ops/confined_entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "testing/engine_test_support.h"

namespace lurvik::fs_ops {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// 300 bytes is more than the 255 that common Linux file systems allow for a name, so the lookup
// fails for its length and not for absence; the table expects different errors for Existing and
// Target.
const std::string kLongName(300, 'n');

class ConfinedEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The workspace is a folder inside the temporary one, which leaves room for "outside" as a
        // sibling that lies beyond the root but is still cleaned up with it.
        ws = tmp.path() / "ws";
        write_file(ws / "src/main.rs", "fn main() {}\n");
        // The byte E9 followed by "/" is not valid UTF-8, so this name survives only where names
        // are handled as plain bytes.
        write_file(ws / "caf\xE9/menu.txt", "latin-1 name");
        write_file(tmp.path() / "outside/secret", "s");
        fs::create_directory_symlink(tmp.path() / "outside", ws / "out");
        fs::create_directory_symlink("src", ws / "inner");
        fs::create_symlink("main.rs", ws / "src/alias.rs");
        // A relative link is resolved from its own folder: from "src", "../.." is the temporary
        // folder, so this leaves the workspace. "inner" and "alias.rs" above stay inside by the
        // same rule.
        fs::create_symlink("../../outside/secret", ws / "src/leak");
    }

    // The folder the descriptor holds, as a path below the workspace ("." for the root).
    std::string folder_of(const ConfinedEntry& e) const {
        // fstat also works on an O_PATH descriptor, which cannot be read from.
        struct stat held {};
        EXPECT_EQ(::fstat(e.folder.get(), &held), 0);
        // "new" may not exist; its stat then fails and the candidate is passed over.
        for (const fs::path& candidate : {ws, ws / "src", ws / "caf\xE9", ws / "new"}) {
            struct stat named {};
            // Inode numbers are unique only within one device, so both must agree.
            if (::stat(candidate.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
                return candidate.lexically_relative(ws).string();
        }
        return "<elsewhere>";
    }

    TempDir tmp;
    fs::path ws;
};

struct Case {
    std::string text;
    EntryUse use;
    // Accepted: the folder the entry is taken from (relative to the root), its name there and
    // the folders still to create. Refused: the error.
    std::optional<std::string> folder, name;
    // Outermost first: "new/a/b.txt" from the root leaves "new", then "a".
    std::vector<std::string> missing;
    std::string error;
};

TEST_F(ConfinedEntryTest, TableOfPaths) {
    const auto Existing = EntryUse::Existing, Target = EntryUse::Target, Itself = EntryUse::Itself;
    // "inner/new/deep.txt" shows the fields together: "inner" leads to "src", the deepest existing
    // folder, "new" is still to create and "deep.txt" is the name. The text with a NUL needs its
    // length of 14 (11 + 1 + 2), as a plain literal would end at the NUL.
    const std::vector<Case> cases = {
        {"src/main.rs", Existing, "src", "main.rs", {}, ""},
        // A leading "/" names the host's file, never the workspace's.
        {"/src/main.rs", Existing, {}, {}, {}, "Forbidden absolute path outside the workspace: /src/main.rs"},
        {"/etc/passwd", Existing, {}, {}, {}, "Forbidden absolute path outside the workspace: /etc/passwd"},
        {"../outside/secret",
         Existing,
         {},
         {},
         {},
         "Forbidden invalid path traversal component in '../outside/secret'"},
        {"src/../../outside", Target, {}, {}, {}, "Forbidden invalid path traversal component in 'src/../../outside'"},
        {std::string("src/main.rs\0/x", 14),
         Existing,
         {},
         {},
         {},
         "BadRequest path contains a NUL byte: src/main.rs\\0/x"},
        // Links out of the workspace: refused when followed, the link itself when not.
        {"out/secret", Existing, {}, {}, {}, "Forbidden path escapes workspace root: out/secret"},
        {"out/planted.txt", Target, {}, {}, {}, "Forbidden target path escapes workspace root: out/planted.txt"},
        {"src/leak", Existing, {}, {}, {}, "Forbidden path escapes workspace root: src/leak"},
        {"out", Itself, ".", "out", {}, ""},
        {"out/secret", Itself, {}, {}, {}, "Forbidden path escapes workspace root: out/secret"},
        // Links inside are followed to their target.
        {"inner/main.rs", Existing, "src", "main.rs", {}, ""},
        {"src/alias.rs", Existing, "src", "main.rs", {}, ""},
        {"src/alias.rs", Itself, "src", "alias.rs", {}, ""},
        {"inner/new/deep.txt", Target, "src", "deep.txt", {"new"}, ""},
        {"new/a/b.txt", Target, ".", "b.txt", {"new", "a"}, ""},
        // A git folder is never an entry to change; a trailing "/" names a folder only.
        {".git/config",
         Target,
         {},
         {},
         {},
         "Forbidden the repository's git folder is not a workspace file: .git/config"},
        {"src/.GIT/x", Target, {}, {}, {}, "Forbidden the repository's git folder is not a workspace file: src/.GIT/x"},
        {"src/main.rs/", Itself, {}, {}, {}, "BadRequest not a folder: src/main.rs/"},
        {"src/alias.rs/", Existing, {}, {}, {}, "BadRequest not a folder: src/alias.rs/"},
        // Names are bytes: not UTF-8, or longer than a name may be.
        {"caf\xE9/menu.txt", Existing, "caf\xE9", "menu.txt", {}, ""},
        {"src/" + kLongName, Existing, {}, {}, {}, "NotFound path not found: src/" + kLongName},
        {"src/" + kLongName, Target, {}, {}, {}, "BadRequest File name too long (os error 36)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("path '" + c.text + "' use " + std::to_string(static_cast<int>(c.use)));
        auto r = confine_entry(ws, c.text, c.use);
        // An unset folder marks a row that must be refused; the path is read for the message only
        // if it was wrongly accepted.
        if (!c.folder) {
            ASSERT_FALSE(r.has_value()) << "accepted: " << r->path;
            EXPECT_EQ(std::string(kind_name(r.error().kind())) + " " + r.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error().debug_string();
        EXPECT_EQ(folder_of(*r), *c.folder);
        EXPECT_EQ(r->name, *c.name);
        EXPECT_EQ(r->missing_folders, c.missing);
    }
}

TEST_F(ConfinedEntryTest, MissingFoldersAreCreatedBelowTheConfinedFolder) {
    // "inner" is a link to "src", so the new folders must appear under "src".
    auto r = confine_entry(ws, "inner/x/y/z.txt", EntryUse::Target);
    ASSERT_TRUE(r.has_value()) << r.error().debug_string();
    ASSERT_TRUE(create_missing_folders(*r).has_value());
    EXPECT_TRUE(r->missing_folders.empty());
    EXPECT_TRUE(fs::is_directory(ws / "src/x/y"));
    // A folder to create that is a link by now is not followed.
    auto again = confine_entry(ws, "src/p/q.txt", EntryUse::Target);
    ASSERT_TRUE(again.has_value());
    // The link is planted after confinement, when "p" was still missing, to stand for a swap
    // between the check and the creation.
    fs::create_directory_symlink(tmp.path() / "outside", ws / "src/p");
    auto made = create_missing_folders(*again);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message(), "Too many levels of symbolic links (os error 40)");
}

TEST_F(ConfinedEntryTest, OpensBelowAFolderWithoutLinks) {
    const UniqueFd root(::open(ws.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct Open {
        std::string relative;
        int err;  // 0: opened
    };
    // Longer than the system's limit for one call: opened a component at a time.
    std::string deep;
    {
        // Twenty names of 250 bytes with their slashes make 5020 bytes, over Linux's 4096 for one
        // path, while each name alone is allowed. So the tree is also built a level at a time,
        // each folder made relative to the one above.
        UniqueFd dir(::open(ws.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < 20; ++i) {
            const std::string name(250, static_cast<char>('a' + i));
            ASSERT_EQ(::mkdirat(dir.get(), name.c_str(), 0755), 0);
            dir = UniqueFd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            deep += name + "/";
        }
        UniqueFd file(::openat(dir.get(), "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(file.valid());
    }
    // A link gives ELOOP on the way as well as at the end, and ".." gives EXDEV even where it
    // would come back to "src".
    const std::vector<Open> cases = {
        {"src/main.rs", 0},    {"inner/main.rs", ELOOP},      {"src/alias.rs", ELOOP},
        {"out/secret", ELOOP}, {"src/../src/main.rs", EXDEV}, {"src/missing", ENOENT},
        {deep + "f.txt", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative.substr(0, 40));
        const UniqueFd fd(open_below_without_links(root.get(), c.relative, O_RDONLY));
        // errno is read straight after the open; the trace is set up before it so that its own
        // work cannot change the value.
        EXPECT_EQ(fd.valid() ? 0 : errno, c.err);
    }
}

}  // namespace
}  // namespace lurvik::fs_ops
