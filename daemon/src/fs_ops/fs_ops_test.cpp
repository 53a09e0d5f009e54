/*
 * Runs the workspace file operations against real temporary folders and checks both the result
 * handed back and what is left on disk. A typical test lays out files with the testing helpers,
 * calls an operation with a request, then reads the folder again through `slurp` or the file
 * system. Failures are compared as text through `error_of`, so the wording and kind of an error
 * are pinned too. Writes share one `in_place()` object, whose records live outside the workspaces,
 * so directory listings taken by the tests show only what the operation itself did there.
 */
#include "fs_ops/fs_ops.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "testing/engine_test_support.h"
#include "testing/test_os_env.h"

namespace lurvik::fs_ops {
namespace {

using proto::fs::CreateEntryReq;
using proto::fs::DeleteEntryReq;
using proto::fs::RenameEntryReq;
using proto::fs::WriteFileReq;
using testing::slurp;
using testing::TempDir;

// Flattens a result into one comparable string: the kind's name, a space, then the message, as in
// "NotFound path not found: missing.txt". A success becomes "<ok>", so an unexpected success fails
// the comparison with readable text instead of touching an error that is not there.
template <class T>
std::string error_of(const Result<T>& r) {
    return r.has_value() ? std::string("<ok>") : std::string(kind_name(r.error().kind())) + " " + r.error().message();
}

// SHA-256 of empty input, in lower-case hex. It is the right hash for empty.txt and also serves as
// some well-formed expected hash for entries that are not files.
const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The records of in-place writes, in a data folder of the tests' own.
const std::filesystem::path& in_place_data_folder() {
    // Made on the first call and kept until the program ends, so tests in one run share the
    // folder. `in_place()` asks for it while building its own static, so the folder is finished
    // first and therefore destroyed last.
    static const TempDir data;
    return data.path();
}
const InPlaceWrites& in_place() {
    static const InPlaceWrites writes(in_place_data_folder() / "in-place-writes");
    return writes;
}

TEST(FsOps, ReadsTextBinaryAndLimits) {
    TempDir dir;
    const auto& root = dir.path();
    testing::write_file(root / "src/a.rs", "fn main() {}\n");
    testing::write_file(root / "empty.txt", "");
    // The two NULs sit on either side of a boundary: index 8191 is the last of the first 8192
    // bytes, index 8192 the first after them. Only the former makes a file binary, which fixes how
    // far the NUL search looks.
    std::string nul_at_8191(9000, 'a'), nul_at_8192(9000, 'a');
    nul_at_8191[8191] = '\0';
    nul_at_8192[8192] = '\0';
    testing::write_file(root / "bin1", nul_at_8191);
    testing::write_file(root / "bin2", nul_at_8192);
    // A lone 0xE9 byte is Latin-1 text but not valid UTF-8, so the file counts as binary without
    // holding a NUL.
    testing::write_file(root / "latin1.txt", "caf\xE9");
    // The limit is inclusive: 12582912 bytes are still read, one more is refused. Both sizes are
    // needed to catch `>` turning into `>=`.
    testing::write_file(root / "exact.bin", std::string(kPreviewLimitBytes, 'x'));
    testing::write_file(root / "over.bin", std::string(kPreviewLimitBytes + 1, 'x'));

    auto a = read_file(root, "./src/a.rs");
    ASSERT_TRUE(a.has_value());
    // The path comes back as the client sent it, "./" included, not in its confined form.
    EXPECT_EQ(a->path, "./src/a.rs");
    EXPECT_EQ(a->content, "fn main() {}\n");
    EXPECT_EQ(a->disk_hash, sha256_hex("fn main() {}\n"));
    EXPECT_EQ(a->byte_size, 13u);
    EXPECT_EQ(a->language, "rust");
    EXPECT_FALSE(a->is_binary);

    auto e = read_file(root, "empty.txt");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->disk_hash, kEmptyHash);
    EXPECT_FALSE(e->is_binary);

    EXPECT_TRUE(read_file(root, "bin1")->is_binary);
    EXPECT_FALSE(read_file(root, "bin2")->is_binary);
    auto l = read_file(root, "latin1.txt");
    EXPECT_TRUE(l->is_binary);
    // A binary file's bytes are withheld, yet size and hash still describe the real file, so a
    // client can tell what is on disk.
    EXPECT_EQ(l->content, "");
    EXPECT_EQ(l->byte_size, 4u);
    EXPECT_EQ(l->disk_hash, sha256_hex("caf\xE9"));

    EXPECT_EQ(read_file(root, "exact.bin")->byte_size, kPreviewLimitBytes);
    EXPECT_EQ(error_of(read_file(root, "over.bin")), "BadRequest file exceeds 12 MB preview limit (12582913 bytes)");
    EXPECT_EQ(error_of(read_file(root, "src")), "BadRequest not a file: src");
    // No writer ever opens this pipe, so a blocking open for reading would hang the test. The
    // non-blocking open returns at once, and the file type check then refuses the pipe.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    EXPECT_EQ(error_of(read_file(root, "pipe")), "BadRequest not a file: pipe");
    // A write's change check on a pipe fails instead of waiting for a writer.
    EXPECT_EQ(write_file(root, WriteFileReq{"pipe", "x", kEmptyHash, false}, in_place()).has_value(), false);
    EXPECT_EQ(error_of(read_file(root, "missing.txt")), "NotFound path not found: missing.txt");
    // A ".." component is refused by its presence alone, even though this path would end up inside
    // the root.
    EXPECT_EQ(error_of(read_file(root, "a/../src/a.rs")),
              "Forbidden invalid path traversal component in 'a/../src/a.rs'");
    EXPECT_EQ(error_of(read_file(root, "/./")), "BadRequest path cannot be empty");
    EXPECT_EQ(error_of(read_file(root, " / ")), "NotFound path not found:  / ") << "blanks are names";
}

TEST(FsOps, WritesWithConflictDetection) {
    TempDir dir;
    const auto& root = dir.path();
    testing::write_file(root / "f.txt", "v1");
    const std::string h1 = sha256_hex("v1");

    // The request is reused and altered step by step below, so the order of the steps matters:
    // what it expects and what the disk holds both carry over.
    WriteFileReq req{"f.txt", "v2", h1, false};
    auto r = write_file(root, req, in_place());
    ASSERT_TRUE(r.has_value()) << error_of(r);
    // The answer is the hash of the new content, ready to be the expected hash of the client's
    // next write. The read that follows confirms that the disk agrees.
    EXPECT_EQ(*r, sha256_hex("v2"));
    EXPECT_EQ(read_file(root, "f.txt")->disk_hash, *r);

    // The client still holds v1's hash: refused, naming both hashes; nothing written.
    req.content = "v3";
    EXPECT_EQ(error_of(write_file(root, req, in_place())),
              "Conflict file 'f.txt' changed on disk (expected " + h1 + ", found " + sha256_hex("v2") + ")");
    EXPECT_EQ(slurp(root / "f.txt"), "v2");
    // Upper-case hex is another text.
    req.expected_disk_hash = sha256_hex("v2");
    // The hashes are compared as plain strings, so the same digest in capitals is a conflict, not
    // a match.
    for (auto& c : *req.expected_disk_hash) c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(write_file(root, req, in_place()).has_value(), false);
    // Force skips the comparison altogether: the request still carries the upper-case hash that
    // was refused just before.
    req.force = true;
    EXPECT_TRUE(write_file(root, req, in_place()).has_value());
    EXPECT_EQ(slurp(root / "f.txt"), "v3");
    EXPECT_TRUE(write_file(root, WriteFileReq{"f.txt", "v4", std::nullopt, false}, in_place()).has_value());

    // A file gone from disk is written again; missing folders are created.
    EXPECT_TRUE(write_file(root, WriteFileReq{"a/b/c.txt", "new", h1, false}, in_place()).has_value());
    EXPECT_EQ(slurp(root / "a/b/c.txt"), "new");

    EXPECT_EQ(error_of(write_file(root, WriteFileReq{"", "x", std::nullopt, false}, in_place())),
              "BadRequest path cannot be empty");
    TempDir outside;
    // The link itself lies in the workspace but leads out of it, so a write through it would land
    // in the other folder.
    std::filesystem::create_directory_symlink(outside.path(), root / "out");
    EXPECT_EQ(error_of(write_file(root, WriteFileReq{"out/x.txt", "x", std::nullopt, false}, in_place())),
              "Forbidden target path escapes workspace root: out/x.txt");
}

TEST(FsOps, WritesAFileWhoseNameIsNearTheLongestAllowed) {
    TempDir dir;
    // File names on Linux commonly end at 255 bytes. The temporary file's name is derived from the
    // target's, so simply adding to a name this long would make it too long and fail the write.
    for (const std::size_t length : {std::size_t{233}, std::size_t{250}, std::size_t{255}}) {
        const std::string name(length, 'n');
        auto r = write_file(dir.path(), WriteFileReq{name, "v1", std::nullopt, false}, in_place());
        ASSERT_TRUE(r.has_value()) << length << ": " << error_of(r);
        EXPECT_EQ(slurp(dir.path() / name), "v1");
        // The first write made a new file; this one replaces an existing one, which also passes
        // the hash check, the probe for write access and the copying of mode and owner.
        EXPECT_TRUE(write_file(dir.path(), WriteFileReq{name, "v2", *r, false}, in_place()).has_value());
        EXPECT_EQ(slurp(dir.path() / name), "v2");
    }
}

// Only a file is written: a folder, pipe, socket or device in its place is refused as a read
// refuses it, with or without a hash to check, and stays as it was.
TEST(FsOps, WritesRefuseWhatIsNotAFile) {
    TempDir dir;
    const auto& root = dir.path();
    std::filesystem::create_directory(root / "folder");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (root / "socket").string();
    // `sun_path` is a small fixed array, so a deep temporary folder must stop the test here rather
    // than overrun the copy below. Strictly less leaves room for the closing zero that `address{}`
    // put there.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    // Binding is what makes the socket appear as an entry in the folder.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::vector<std::string> entries{"folder", "pipe", "socket"};
    // Only with the right to make one.
    if (::mknod((root / "device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) entries.push_back("device");
    for (const auto& entry : entries) {
        struct stat before {};
        ASSERT_EQ(::lstat((root / entry).c_str(), &before), 0);
        // Without a hash the change check is skipped, with one it would try to read the entry. The
        // same message is expected both times because the type is checked before the hash.
        for (const std::optional<std::string>& hash : {std::optional<std::string>{}, std::optional(kEmptyHash)}) {
            SCOPED_TRACE(entry + (hash ? " with a hash" : " without a hash"));
            EXPECT_EQ(error_of(write_file(root, WriteFileReq{entry, "x", hash, false}, in_place())),
                      "BadRequest not a file: " + entry);
            struct stat after {};
            ASSERT_EQ(::lstat((root / entry).c_str(), &after), 0);
            // An atomic write renames a new file over the name, which would show as another inode;
            // the mode also holds the entry's type.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
    }
    ::close(sock);
}

TEST(FsOps, WritesKeepModeAndLinksAndLeaveNoTemporaryFile) {
    TempDir dir;
    const auto& root = dir.path();
    testing::write_file(root / "script.sh", "#!/bin/sh\n");
    ::chmod((root / "script.sh").c_str(), 0750);
    ASSERT_TRUE(write_file(root, WriteFileReq{"script.sh", "#!/bin/sh\necho hi\n", std::nullopt, false}, in_place())
                    .has_value());
    struct stat st;
    ASSERT_EQ(::stat((root / "script.sh").c_str(), &st), 0);
    // Replacing by rename puts a new inode under the name, so 0750 survives only because the old
    // mode is copied to it. The mask drops the file type bits and keeps the permission and special
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    // Through a link inside the workspace: the target changes, the link stays a link.
    testing::write_file(root / "real.txt", "old");
    std::filesystem::create_symlink("real.txt", root / "alias.txt");
    ASSERT_TRUE(write_file(root, WriteFileReq{"alias.txt", "new", std::nullopt, false}, in_place()).has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(root / "alias.txt"));
    EXPECT_EQ(slurp(root / "real.txt"), "new");

    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root)) ++entries;
    // script.sh, real.txt and the link alias.txt; a forgotten temporary file would make it four.
    EXPECT_EQ(entries, 3u);
}

// A write that fails part-way (the file-size limit stops it) keeps the old content whole, under
// every name of the file, and leaves no folder it made for a new one.
TEST(FsOps, FailedWriteLeavesTheOldContent) {
    struct Case {
        const char* name;
        const char* path;
        std::vector<std::string> before;  // what the workspace holds, also after the write
    };
    // `before` does double duty: its names tell the setup what to make besides f.txt, and the
    // listing after the write is compared with it. It must therefore be in sorted order.
    const std::vector<Case> cases{
        {"ordinary file", "f.txt", {"f.txt"}},
        {"hard-linked file", "f.txt", {"f.txt", "g.txt"}},
        {"new file in new folders", "x/new/deeper/n.txt", {"f.txt", "x"}},
    };
    const std::string old(2000, 'o');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto& root = dir.path();
        testing::write_file(root / "f.txt", old);
        for (const auto& name : c.before) {
            if (name == "g.txt") std::filesystem::create_hard_link(root / "f.txt", root / "g.txt");
            if (name == "x") std::filesystem::create_directory(root / "x");
        }
        struct rlimit saved;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default SIGXFSZ kills the process when a write passes the size limit. Ignored, it
        // lets the write fail with EFBIG, the "os error 27" expected below.
        auto previous = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // Only the soft limit is lowered, so it can be raised again without privileges. The old
        // 2000 bytes fit under 4096 while the new 100000 do not, so an ordinary write gets part of
        // its bytes out before it fails.
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        auto r = write_file(root, WriteFileReq{c.path, std::string(100000, 'n'), std::nullopt, false}, in_place());
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previous);
        // Asserted only after the limit and the signal handler are put back: a failed ASSERT
        // leaves the test at once, and both settings belong to the whole process, later tests
        // included.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ErrorKind::Internal);
        // A hard-linked file is written only once the write's record is kept: that is what failed.
        const bool linked = std::ranges::count(c.before, "g.txt") == 1;
        const std::string said = linked ? fmt::format(
                                              "File too large (os error 27): the daemon's data folder ({}) "
                                              "cannot keep the write's record; 'f.txt' is unchanged",
                                              in_place_data_folder().string())
                                        : "File too large (os error 27)";
        EXPECT_EQ(r.error().message(), said);
        std::vector<std::string> entries;
        // The listing is recursive, so in the last case a leftover "x/new" would show, while "x",
        // which was there before the write, must remain.
        for (const auto& e : std::filesystem::recursive_directory_iterator(root))
            entries.push_back(e.path().lexically_relative(root).string());
        // Directory iteration has no defined order.
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, c.before);
        EXPECT_EQ(slurp(root / "f.txt"), old);
        if (std::filesystem::exists(root / "g.txt")) {
            EXPECT_EQ(slurp(root / "g.txt"), old);
        }
    }
}

TEST(FsOps, CreatesEntries) {
    TempDir dir;
    const auto& root = dir.path();
    ASSERT_TRUE(create_entry(root, CreateEntryReq{"x/y/z", true}).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(root / "x/y/z"));
    ASSERT_TRUE(create_entry(root, CreateEntryReq{"p/q/new.txt", false}).has_value());
    EXPECT_EQ(std::filesystem::file_size(root / "p/q/new.txt"), 0u);
    EXPECT_EQ(error_of(create_entry(root, CreateEntryReq{"p/q/new.txt", false})),
              "Conflict entry already exists: p/q/new.txt");
    // "x/y" was only made on the way to "x/y/z", but asking for it is still a conflict: an
    // existing folder does not count as success.
    EXPECT_EQ(error_of(create_entry(root, CreateEntryReq{"x/y", true})), "Conflict entry already exists: x/y");
    // A link to nothing inside the workspace: the file is created where it leads.
    std::filesystem::create_symlink(root / "nowhere", root / "dangling");
    ASSERT_TRUE(create_entry(root, CreateEntryReq{"dangling", false}).has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "nowhere"));
    // The link now leads to the file just made, so the same request that succeeded a moment ago is
    // refused.
    EXPECT_EQ(error_of(create_entry(root, CreateEntryReq{"dangling", false})),
              "Conflict entry already exists: dangling");
}

TEST(FsOps, RenamesEntriesAndLinksThemselves) {
    TempDir dir;
    const auto& root = dir.path();
    testing::write_file(root / "a.txt", "a");
    testing::write_file(root / "b.txt", "b");
    ASSERT_TRUE(rename_entry(root, RenameEntryReq{"a.txt", "new/dir/a.txt"}).has_value());
    EXPECT_EQ(slurp(root / "new/dir/a.txt"), "a");
    EXPECT_EQ(error_of(rename_entry(root, RenameEntryReq{"b.txt", "new/dir/a.txt"})),
              "Conflict destination already exists: new/dir/a.txt");
    EXPECT_EQ(error_of(rename_entry(root, RenameEntryReq{"gone.txt", "x.txt"})), "NotFound path not found: gone.txt");

    testing::write_file(root / "target.txt", "t");
    std::filesystem::create_symlink("target.txt", root / "link");
    // The source is taken as the entry itself, without following a final link, so the link moves
    // and its target keeps its name and content.
    ASSERT_TRUE(rename_entry(root, RenameEntryReq{"link", "renamed-link"}).has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(root / "renamed-link"));
    EXPECT_EQ(slurp(root / "target.txt"), "t");

    // A link leading out of the workspace, or nowhere, is still the workspace's own entry.
    TempDir outside;
    std::filesystem::create_directory_symlink(outside.path(), root / "out");
    std::filesystem::create_symlink(root / "nowhere", root / "dangling");
    ASSERT_TRUE(rename_entry(root, RenameEntryReq{"out", "out2"}).has_value());
    ASSERT_TRUE(rename_entry(root, RenameEntryReq{"dangling", "d2"}).has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(root / "out2"));
    EXPECT_TRUE(std::filesystem::is_symlink(root / "d2"));
    EXPECT_TRUE(std::filesystem::exists(outside.path()));
    // Only the last component is spared from being followed. Here the link stands in the middle of
    // the path, so it is followed and found to lead outside.
    EXPECT_EQ(error_of(rename_entry(root, RenameEntryReq{"out2/x", "y"})),
              "Forbidden path escapes workspace root: out2/x");
}

// A name that begins with two dots lies inside the root like any other; only a ".." component
// leads out.
TEST(FsOps, ANameBeginningWithTwoDotsIsAnEntryLikeAnyOther) {
    TempDir dir;
    const auto& root = dir.path();
    testing::DiscardingTrash trash;
    testing::write_file(root / "..x", "x\n");
    // A neighbour whose name is what "..x" would become if its dots were dropped. It is read again
    // at the end to show that no step touched it.
    testing::write_file(root / "x", "plain\n");
    auto read = read_file(root, "..x");
    ASSERT_TRUE(read) << read.error().debug_string();
    EXPECT_EQ(read->content, "x\n");
    ASSERT_TRUE(write_file(root, WriteFileReq{"..x", "y\n", std::nullopt, false}, in_place()).has_value());
    EXPECT_EQ(slurp(root / "..x"), "y\n");
    ASSERT_TRUE(create_entry(root, CreateEntryReq{"..new", false}).has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "..new"));
    ASSERT_TRUE(rename_entry(root, RenameEntryReq{"..x", "..y"}).has_value());
    EXPECT_EQ(slurp(root / "..y"), "y\n");
    ASSERT_TRUE(delete_entry(root, DeleteEntryReq{"..y", true}, trash).has_value());
    EXPECT_FALSE(std::filesystem::exists(root / "..y"));
    EXPECT_EQ(slurp(root / "x"), "plain\n");
    EXPECT_EQ(error_of(read_file(root, "../x")), "Forbidden invalid path traversal component in '../x'");
}

TEST(FsOps, DeletesToTheTrashOrForGood) {
    TempDir dir;
    const auto& root = dir.path();
    testing::DiscardingTrash trash;
    testing::write_file(root / "t.txt", "x");
    ASSERT_TRUE(delete_entry(root, DeleteEntryReq{"t.txt", true}, trash).has_value());
    // The Trash is handed the full path of the entry, not the path relative to the workspace that
    // the client sent.
    EXPECT_EQ(trash.moved(), std::vector<std::filesystem::path>{root / "t.txt"});
    EXPECT_FALSE(std::filesystem::exists(root / "t.txt"));

    testing::write_file(root / "u.txt", "x");
    // From here on the Trash fails with this text. A refused move must not fall back to deleting
    // for good, so u.txt has to survive.
    trash.refuse("boom");
    EXPECT_EQ(error_of(delete_entry(root, DeleteEntryReq{"u.txt", true}, trash)),
              "Internal failed moving to Trash: boom");
    EXPECT_TRUE(std::filesystem::exists(root / "u.txt"));
    EXPECT_EQ(trash.refused(), std::vector<std::filesystem::path>{root / "u.txt"});

    // The Trash is still set to refuse, so success here shows that it was not asked.
    ASSERT_TRUE(delete_entry(root, DeleteEntryReq{"u.txt", false}, trash).has_value());
    EXPECT_FALSE(std::filesystem::exists(root / "u.txt"));
    EXPECT_EQ(trash.moved().size(), 1u);  // deleting for good hands the Trash nothing
    EXPECT_EQ(trash.refused().size(), 1u);

    testing::write_file(root / "folder/a/b.txt", "x");
    testing::write_file(root / "keep/k.txt", "k");
    // Deleting "folder" has to remove this link without walking through it, or k.txt would be lost
    // with it; the content check after the deletion covers that.
    std::filesystem::create_directory_symlink(root / "keep", root / "folder/link-to-keep");
    std::filesystem::create_directory_symlink(root / "keep", root / "keep-link");
    ASSERT_TRUE(delete_entry(root, DeleteEntryReq{"keep-link", false}, trash).has_value());
    // `symlink_status` looks at the link itself. A plain `exists` would follow it, and could not
    // tell a removed link from one left dangling.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / "keep-link")));
    ASSERT_TRUE(delete_entry(root, DeleteEntryReq{"folder", false}, trash).has_value());
    EXPECT_FALSE(std::filesystem::exists(root / "folder"));
    EXPECT_EQ(slurp(root / "keep/k.txt"), "k");
    EXPECT_EQ(error_of(delete_entry(root, DeleteEntryReq{"folder", false}, trash)), "NotFound path not found: folder");
}

TEST(FsOps, DetectsLanguages) {
    struct Case {
        const char* path;
        const char* lang;
    };
    // Chosen for the edges of the rules. Case is folded, beyond ASCII too. Whole names go before
    // extensions, so "poetry.lock" is found although "lock" is no known extension. Only the last
    // component counts, so the dot in "b.c" is ignored. A leading dot starts no extension: ".env"
    // is plain text while "prod.env" is ini. "a." has an empty extension, which matches nothing.
    const Case cases[] = {
        {"Dockerfile", "dockerfile"}, {"src/Makefile", "makefile"}, {"CMakeLists.txt", "cmake"}, {"Cargo.toml", "toml"},
        {"App.TSX", "typescript"},    {"notes.txt", "plaintext"},   {"README", "plaintext"},     {".env", "plaintext"},
        {"prod.env", "ini"},          {"a/b.c/x.hpp", "cpp"},       {"poetry.lock", "toml"},     {"x.yml", "yaml"},
        {"ÉCOLE.MD", "markdown"},     {"a.", "plaintext"},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_language(c.path), c.lang) << c.path;
}

}  // namespace
}  // namespace lurvik::fs_ops
