// A loaded index brought up to an index file another git wrote, judged against libgit2 reading
// that file whole and against git itself: every entry field, the trees written from the cached
// trees, and a hunk staged right after the outside write compared with `git apply --cached`.

#include "git_ops/repository/index_file_sync.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <git2/sys/index.h>
#include <git2/sys/repository.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "git_ops/git_ops.h"
#include "git_ops/index/staging.h"
#include "git_ops/repository/git_repo.h"
#include "testing/engine_test_support.h"
#include "testing/test_os_env.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using lurvik::testing::sh;
using lurvik::testing::TempDir;
using lurvik::testing::write_file;

// Needed by each apply_hunk_action call of the last test; the tests that call
// update_index_from_file directly use neither.
SystemProcessRunner processes;
testing::DiscardingTrash discarding_trash;

// Opened as binary, so the bytes arrive as they lie on disk. A file that cannot be opened gives an
// empty string, which update_index_from_file refuses as shorter than a header and a checksum.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every field an index file stores, one entry a line, and the tree written from the index.
std::string listing(git_index* index, git_repository* repo) {
    // The result is compared as one string, so two indexes match only with the same entries in the
    // same order.
    std::string out;
    for (std::size_t i = 0; i < git_index_entrycount(index); ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        // The flags are masked to the bits same_entry compares: the rest hold the name length or
        // state that lives only in memory, and may differ between an index changed in place and
        // one read whole. The path comes last, behind a tab, so that a test can search for it.
        out +=
            fmt::format("{:o} {} {} {:x} {:x} c{}.{} m{}.{} d{} i{} u{} g{} s{}\t{}\n", e->mode, oid_hex(&e->id),
                        git_index_entry_stage(e), e->flags & (GIT_INDEX_ENTRY_VALID | GIT_INDEX_ENTRY_STAGEMASK),
                        e->flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS, e->ctime.seconds, e->ctime.nanoseconds,
                        e->mtime.seconds, e->mtime.nanoseconds, e->dev, e->ino, e->uid, e->gid, e->file_size, e->path);
    }
    git_oid tree;
    // Writing the tree takes the ids of cached trees that still count as valid, so one wrongly
    // left above a changed entry shows up as an old tree id. An index no tree can be written from,
    // such as one with conflicts, just gets no tree line, and the error is cleared so that it does
    // not linger for a later call.
    if (git_index_write_tree_to(&tree, index, repo) == 0) out += "tree " + oid_hex(&tree) + "\n";
    else git_error_clear();
    return out;
}

// The repository takes a reference of its own beside the returned one. Callers therefore set the
// repository's index to null when done, or it would hold on to this index. A failure is reported
// with EXPECT because ASSERT can only be used in functions that return void.
GitIndex open_index(const fs::path& file, git_repository* repo) {
    git_index* raw = nullptr;
    EXPECT_EQ(git_index_open(&raw, file.c_str()), 0) << file;
    GitIndex index(raw);
    // Owned by the repository as the kept index is: libgit2 checks added objects against it.
    git_repository_set_index(repo, index.get());
    return index;
}

struct OutsideWrite {
    // Also a switch: a name starting with "damaged" makes the test flip a checksum byte.
    const char* name;
    const char* script;   // run by git in the repository after the loaded index was read
    // When true, the update must succeed and its listing must equal that of a whole read. When
    // false, only the refusal is checked, as the index may then be partly changed.
    bool entry_by_entry;  // false: left to a whole read
};

// A committed repository of 62 files in two folders and the top.
void make_repo(const fs::path& root) {
    fs::create_directories(root);
    // Thirty files in each of d/e and f, plus a.txt and b.txt, make the 62. The nested folder puts
    // two levels of cached trees between an entry and the root, and the commit leaves those trees
    // in the index file. Steps are joined with && so that a failing one stops the rest.
    std::string script = "git init -q -b main . && mkdir -p d/e f";
    for (int i = 0; i < 30; ++i) script += fmt::format(" && echo {} > d/e/x{}.txt && echo {} > f/y{}.txt", i, i, i, i);
    sh(root, script + " && echo a > a.txt && echo b > b.txt && git add . && git commit -qm one");
}

// Each test gets a folder of its own with a fresh repository in it. The first test leaves that one
// alone and makes one for each case.
class IndexFileSync : public ::testing::Test {
protected:
    void SetUp() override { make_repo(dir / "repo"); }
    TempDir dir;
};

TEST_F(IndexFileSync, EntriesAndTreesMatchAWholeReadOfTheNewFile) {
    // The refusals come from different checks. Versions 3 and 4 differ from the loaded version 2,
    // a split index carries an extension with a lower-case name, and a conflict has entries with a
    // stage other than 0. The missing object is refused by libgit2 when the entry is added. The
    // 1100 new files pass the limit of 1024 at the 1025th. The file turned into a folder needs
    // b.txt removed before b.txt/q is added.
    const std::vector<OutsideWrite> writes = {
        {"content staged", "echo a2 > a.txt && git add a.txt", true},
        {"file added deep and shallow", "echo n > d/e/n.txt && echo z > z.txt && git add d z.txt", true},
        {"file removed", "git rm -q --cached d/e/x3.txt", true},
        {"file turned into a folder",
         "git rm -q --cached b.txt && rm b.txt && mkdir b.txt && echo q > b.txt/q && "
         "git add b.txt/q",
         true},
        {"stat data refreshed", "touch -d '2001-01-01' a.txt f/y7.txt && git update-index -q --refresh", true},
        {"executable bit", "git update-index --chmod=+x f/y1.txt", true},
        {"assume unchanged", "git update-index --assume-unchanged d/e/x1.txt", true},
        {"cached trees and untracked cache written",
         "git config core.untrackedCache true && echo u > u.txt && git status -s > /dev/null && git write-tree > "
         "/dev/null",
         true},
        {"outside reset of a staged change",
         "echo a3 > a.txt && git add a.txt && git commit -qm two && echo a4 > "
         "a.txt && git add a.txt && git reset -q -- a.txt",
         true},
        {"damaged checksum is not checked, as git does not", "echo a5 > a.txt && git add a.txt", true},
        {"intent to add moves the index to version 3", "echo i > i.txt && git add -N i.txt", false},
        {"version 4", "git update-index --index-version 4 && echo a6 > a.txt && git add a.txt", false},
        {"split index", "git update-index --split-index && echo s > s.txt && git add s.txt", false},
        {"conflict",
         "git update-index --index-info <<'EOF'\n"
         "0 0000000000000000000000000000000000000000\ta.txt\n"
         "100644 78981922613b2afb6025042ff6bd878ac1994e85 1\ta.txt\n"
         "100644 78981922613b2afb6025042ff6bd878ac1994e85 2\ta.txt\n"
         "EOF",
         false},
        {"an entry whose object is missing",
         "git update-index --add --info-only --cacheinfo "
         "100644,1111111111111111111111111111111111111111,ghost.txt",
         false},
        {"more changed entries than a whole read costs",
         "for i in $(seq 1 1100); do echo $i > m$i.txt; done && git add .", false},
    };
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const auto& w = writes[i];
        SCOPED_TRACE(w.name);
        const fs::path root = dir / fmt::format("r{}", i);
        make_repo(root);
        auto repo = open_repo(root);
        ASSERT_TRUE(repo);
        const fs::path before = dir / fmt::format("before{}.index", i);
        // Copied before the script runs: this is the state the loaded index holds when the outside
        // write happens.
        fs::copy_file(root / ".git/index", before);
        sh(root, w.script);
        std::string after = read_bytes(root / ".git/index");
        // Only the bytes in memory are damaged. The file on disk stays sound, since libgit2 checks
        // the checksum when `fresh` is opened from it below.
        if (std::string_view(w.name).starts_with("damaged")) after[after.size() - 1] ^= 0x55;

        GitIndex kept = open_index(before, repo->get());
        const bool synced = update_index_from_file(kept.get(), after);
        EXPECT_EQ(synced, w.entry_by_entry);
        if (synced) {
            // Listed before `fresh` takes the place of `kept` as the repository's index.
            const std::string got = listing(kept.get(), repo->get());
            GitIndex fresh = open_index(root / ".git/index", repo->get());
            EXPECT_EQ(got, listing(fresh.get(), repo->get()));
        }
        git_repository_set_index(repo->get(), nullptr);
    }
}

// Outside programs change stat data field by field (a touch changes two at once); each field
// written into the file alone reaches the loaded index, and nothing else changes.
TEST_F(IndexFileSync, EachStoredFieldOfAnEntryIsFollowed) {
    const fs::path root = dir / "repo";
    auto repo = open_repo(root);
    ASSERT_TRUE(repo);
    const std::string bytes = read_bytes(root / ".git/index");
    // An object the repository really has: the index belongs to the repository, so libgit2 would
    // refuse an entry with an unknown id. The cut to 40 digits drops the line end.
    const std::string other_blob = sh(root, "git rev-parse :b.txt").substr(0, 40);
    git_oid other;
    ASSERT_EQ(git_oid_fromstr(&other, other_blob.c_str()), 0);
    using Field = std::function<bool(const git_index_entry&)>;
    struct Case {
        const char* name;
        std::size_t offset;  // in the first entry (a.txt), which starts right after the header
        std::string value;   // big-endian bytes
        Field holds;
    };
    // The length is given because the literal starts with NUL bytes and would otherwise end at
    // once. 0x04d2 is 1234.
    const std::string be_1234{"\0\0\x04\xd2", 4};
    // The mode bytes 0x81ed are octal 100755. The flags 0x8005 are the assume-unchanged bit with
    // the name length 5 of "a.txt" kept: another length would make read_entry find the wrong path
    // and the wrong end of the entry.
    const std::vector<Case> cases = {
        {"ctime seconds", 0, be_1234, [](auto& e) { return e.ctime.seconds == 1234; }},
        {"ctime nanoseconds", 4, be_1234, [](auto& e) { return e.ctime.nanoseconds == 1234u; }},
        {"mtime seconds", 8, be_1234, [](auto& e) { return e.mtime.seconds == 1234; }},
        {"mtime nanoseconds", 12, be_1234, [](auto& e) { return e.mtime.nanoseconds == 1234u; }},
        {"device", 16, be_1234, [](auto& e) { return e.dev == 1234u; }},
        {"inode", 20, be_1234, [](auto& e) { return e.ino == 1234u; }},
        {"mode", 24, std::string{"\0\0\x81\xed", 4}, [](auto& e) { return e.mode == 0100755u; }},
        {"user", 28, be_1234, [](auto& e) { return e.uid == 1234u; }},
        {"group", 32, be_1234, [](auto& e) { return e.gid == 1234u; }},
        {"size", 36, be_1234, [](auto& e) { return e.file_size == 1234u; }},
        {"object", 40, std::string(reinterpret_cast<const char*>(other.id), 20),
         [&](auto& e) { return git_oid_equal(&e.id, &other) != 0; }},
        {"assume unchanged", 60, std::string{"\x80\x05", 2},
         [](auto& e) { return (e.flags & GIT_INDEX_ENTRY_VALID) != 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitIndex kept = open_index(root / ".git/index", repo->get());
        const std::string untouched = listing(kept.get(), repo->get());
        std::string changed = bytes;
        // The header takes 12 bytes, so the mode, for example, is written at byte 36. The trailing
        // checksum no longer fits the content, which update_index_from_file does not check.
        changed.replace(12 + c.offset, c.value.size(), c.value);
        ASSERT_TRUE(update_index_from_file(kept.get(), changed));
        const git_index_entry* a = git_index_get_bypath(kept.get(), "a.txt", 0);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(c.holds(*a));
        // Every other entry as it was (the tree may differ: a.txt is in it).
        const auto others = [](const std::string& l) {
            const auto from = l.find("\tb.txt");
            return l.substr(from, l.find("\ntree ") - from);
        };
        EXPECT_EQ(others(listing(kept.get(), repo->get())), others(untouched));
        git_repository_set_index(repo->get(), nullptr);
    }
}

TEST_F(IndexFileSync, AFileThatIsNoIndexIsLeftToAWholeRead) {
    const fs::path root = dir / "repo";
    auto repo = open_repo(root);
    ASSERT_TRUE(repo);
    GitIndex kept = open_index(root / ".git/index", repo->get());
    const std::string bytes = read_bytes(root / ".git/index");
    // With 200 bytes, the last 20 count as the checksum and entries end at 180. a.txt and b.txt
    // take 72 bytes each, from 12 to 156, which leaves 24 for the third, fewer than its fixed
    // part. With 30 bytes cut off the end, the size an extension states runs past the new end.
    const std::vector<std::pair<const char*, std::string>> files = {
        {"empty", ""},
        {"cut in an entry", bytes.substr(0, 200)},
        {"cut in the extensions", bytes.substr(0, bytes.size() - 30)},
        {"other signature", "DIRX" + bytes.substr(4)},
    };
    // One loaded index serves all four, as each is refused before any entry is changed.
    for (const auto& [name, file] : files) EXPECT_FALSE(update_index_from_file(kept.get(), file)) << name;
    git_repository_set_index(repo->get(), nullptr);
}

// A hunk staged through a kept repository right after an outside write lands as `git apply
// --cached` of the same patch lands on a copy of the repository taken before it.
TEST_F(IndexFileSync, HunkStagedAfterAnOutsideWriteMatchesGitApplyCached) {
    const fs::path root = dir / "repo";
    std::string base, changed;
    for (int i = 0; i < 40; ++i) {
        base += fmt::format("line {}\n", i);
        changed += fmt::format("{} {}\n", i % 10 == 5 ? "changed" : "line", i);
    }
    write_file(root / "big.txt", base);
    sh(root, "git add big.txt && git commit -qm big");
    write_file(root / "big.txt", changed);
    // The last two leave an index that update_index_from_file refuses, so they cover the whole
    // read; the others can be followed entry by entry.
    const std::vector<std::pair<const char*, const char*>> writes = {
        {"outside reset", "git reset -q -- big.txt"},
        {"file added and file removed", "echo n > d/e/n.txt && git add d/e/n.txt && git rm -q --cached f/y2.txt"},
        {"untracked cache", "git config core.untrackedCache true && git status -s > /dev/null"},
        {"entry whose object is missing",
         "git update-index --add --info-only --cacheinfo 100644,1111111111111111111111111111111111111111,ghost.txt"},
        {"conflict",
         "printf '0 %040d\\ta.txt\\n100644 %s 1\\ta.txt\\n100644 %s 3\\ta.txt\\n' 0 "
         "$(git rev-parse :a.txt) $(git rev-parse :b.txt) | git update-index --index-info"},
    };
    // Opened once for all cases, so an index kept from one case is still there when the next one
    // starts.
    auto repo = open_repo(root);
    ASSERT_TRUE(repo);
    for (const auto& [name, script] : writes) {
        SCOPED_TRACE(name);
        // The daemon's own write first, so that its index is kept, then the outside one.
        const std::string hunks = sh(root, "git diff -U1 -- big.txt");
        ASSERT_TRUE(apply_hunk_action(repo->get(), root, {"big.txt", hunks, proto::git::HunkActionKind::Stage},
                                      processes, discarding_trash));
        sh(root, "git reset -q -- big.txt");
        const std::string patch = sh(root, "git diff -U1 -- big.txt");
        // Keeps the file header and the first hunk: the search starts at the first "@@" and stops
        // at the line end before the next one, which is kept. It relies on a second hunk; without
        // one the result would be empty.
        const std::string first = patch.substr(0, patch.find("\n@@", patch.find("@@")) + 1);
        ASSERT_TRUE(apply_hunk_action(repo->get(), root, {"big.txt", first, proto::git::HunkActionKind::Stage},
                                      processes, discarding_trash));
        // Unstaging puts big.txt back to its committed content in the index, so the same hunk can
        // be staged again below.
        ASSERT_TRUE(apply_hunk_action(repo->get(), root, {"big.txt", first, proto::git::HunkActionKind::Unstage},
                                      processes, discarding_trash));
        sh(root, script);
        // Taken after the outside write and before the staging, so both sides start from the same
        // index. It lies beside the repository, not in it, or it would be copied into itself.
        const fs::path copy = root.parent_path() / (root.filename().string() + "-git");
        fs::remove_all(copy);
        sh(root, fmt::format("cp -a . '{}'", copy.string()));
        write_file(copy / "hunk.patch", first);

        auto staged = apply_hunk_action(repo->get(), root, {"big.txt", first, proto::git::HunkActionKind::Stage},
                                        processes, discarding_trash);
        ASSERT_TRUE(staged) << staged.error().debug_string();
        sh(copy, "git apply --cached hunk.patch");
        // The debug listing prints the stat data stored in the index, not that of the files on
        // disk, so the copy can match although its files have other inodes. The untracked
        // hunk.patch shows in neither command.
        const char* compare = "git ls-files -s --debug && git diff --cached --raw";
        EXPECT_EQ(sh(root, compare), sh(copy, compare));
        // The private index must be gone, whether it was renamed into place or removed.
        EXPECT_FALSE(fs::exists(root / ".git/index.lurvik.tmp"));
        fs::remove_all(copy);
        // Ends in "true" because unsetting a key that is not set fails, and only one of the cases
        // sets it. The hard reset also clears the conflict and the entry without an object, and
        // puts back the committed big.txt, so the change is written again for the next case.
        sh(root, "git reset -q --hard && git clean -qfdx && git config --unset-all core.untrackedCache; true");
        write_file(root / "big.txt", changed);
    }
}

}  // namespace
}  // namespace lurvik
