// A damaged index against git: real indexes mutated at random (seeded) with their checksum
// recomputed. For every case either the daemon refuses the index (and writes nothing) and git
// refuses or misreads it, or both read the same entries; and after a daemon stage git reads the
// staged change and nothing else.

#include <git2.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "git_ops/index/staging.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/repository/index_check.h"
#include "git_ops/repository/repo_cache.h"
#include "os/process_runner.h"
#include "testing/engine_test_support.h"
#include "testing/test_os_env.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using lurvik::testing::sh;
using lurvik::testing::slurp;
using lurvik::testing::TempDir;
using lurvik::testing::write_file;

std::uint32_t be32(const std::string& b, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t be16(const std::string& b, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
void put16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v >> 8);
    b[at + 1] = static_cast<char>(v);
}

// The body (all but the checksum) with a fresh SHA-1 after it.
std::string with_checksum(std::string body) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
    body.append(reinterpret_cast<const char*>(digest), sizeof digest);
    return body;
}

// Where each entry of a sound index lies (version 2 and 3: padded; 4: not), and where its
// extensions start.
struct Layout {
    std::vector<std::pair<std::size_t, std::size_t>> entries;  // offset, size
    std::size_t extensions = 0;
};

Layout layout_of(const std::string& body) {
    Layout l;
    const unsigned version = be32(body, 4);
    std::size_t at = 12;
    for (std::uint32_t n = 0; n < be32(body, 8); ++n) {
        std::size_t name = at + 62 + ((be16(body, at + 60) & 0x4000) ? 2 : 0);
        if (version == 4)
            while (static_cast<unsigned char>(body[name++]) & 0x80) {}
        const std::size_t nul = body.find('\0', name);
        const std::size_t size = version == 4 ? nul + 1 - at : ((name - at + (nul - name) + 8) & ~std::size_t{7});
        l.entries.emplace_back(at, size);
        at += size;
    }
    l.extensions = at;
    return l;
}

// One random change to an index body, of the kinds a crashed or careless tool or a bad disk
// leaves; `l` is the layout of the sound index it started from, so a change that no longer fits
// is left out.
void mutate(std::string& body, const Layout& l, std::mt19937& rng) {
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto& [at, size] = l.entries[pick(l.entries.size())];
    if (body.size() < l.extensions) return;
    switch (pick(14)) {
        case 0: body.resize(12 + pick(body.size() - 12)); break;  // truncated
        case 1: body[12 + pick(body.size() - 12)] ^= static_cast<char>(1u << pick(8)); break;
        case 2: body[12 + pick(body.size() - 12)] = static_cast<char>(rng()); break;
        case 3: put32(body, 8, be32(body, 8) + static_cast<std::uint32_t>(pick(5)) - 2); break;  // count
        case 4: {  // the path length its flags give
            const std::uint16_t flags = be16(body, at + 60);
            const int delta = pick(4) == 0 ? static_cast<int>(pick(0xfff)) : static_cast<int>(pick(5)) - 2;
            put16(body, at + 60, static_cast<std::uint16_t>((flags & 0xf000) | ((flags + delta) & 0xfff)));
            break;
        }
        case 5: {  // a NUL inside a path
            const std::size_t name = at + 62 + ((be16(body, at + 60) & 0x4000) ? 2 : 0);
            const std::size_t length = std::min<std::size_t>(be16(body, at + 60) & 0xfff, at + size - name);
            if (length > 0) body[name + pick(length)] = '\0';
            break;
        }
        case 6: {  // two neighbours swapped
            if (l.entries.size() < 2 || be32(body, 4) == 4) break;
            const std::size_t i = pick(l.entries.size() - 1);
            const auto [a, as] = l.entries[i];
            const auto [b, bs] = l.entries[i + 1];
            body.replace(a, as + bs, body.substr(b, bs) + body.substr(a, as));
            break;
        }
        case 7:  // an entry twice
            if (be32(body, 4) == 4) break;
            body.insert(at, body.substr(at, size));
            put32(body, 8, be32(body, 8) + 1);
            break;
        case 8: {  // the mode
            static constexpr std::uint32_t kModes[] = {0644,    0,       0100664, 040000,  0120000,
                                                       0160000, 0100755, 0100644, 0120644, 0170000};
            put32(body, at + 24, pick(6) == 0 ? static_cast<std::uint32_t>(rng()) : kModes[pick(std::size(kModes))]);
            break;
        }
        case 9: {  // the stage
            const std::uint16_t flags = be16(body, at + 60);
            put16(body, at + 60, static_cast<std::uint16_t>((flags & ~0x3000) | (pick(4) << 12)));
            break;
        }
        case 10: {  // the extended flags
            const std::uint16_t flags = be16(body, at + 60);
            if (flags & 0x4000) put16(body, at + 62, static_cast<std::uint16_t>(1u << pick(16)));
            else put16(body, at + 60, flags | 0x4000);
            break;
        }
        case 11: {  // an extension: its size, its name, or one more
            if (l.extensions + 8 < body.size() && pick(3) != 0) {
                if (pick(2) == 0) put32(body, l.extensions + 4, be32(body, l.extensions + 4) + pick(9) - 4);
                else body[l.extensions] = static_cast<char>("aZ\x01T"[pick(4)]);
            } else {
                static const char* kExtra[] = {"ABCD\0\0\0\x04xxxx", "abcd\0\0\0\0", "ZZZZ\0\0\0\x10", "\0\0\0"};
                static const std::size_t kSizes[] = {12, 8, 8, 3};
                const std::size_t k = pick(4);
                body.append(kExtra[k], kSizes[k]);
            }
            break;
        }
        case 12: put32(body, 4, static_cast<std::uint32_t>(1 + pick(5))); break;  // the version
        case 13:                                                                  // a path made absolute
            if (be32(body, 4) != 4) body[at + 62 + ((be16(body, at + 60) & 0x4000) ? 2 : 0)] = '/';
            break;
    }
}

// An index entry as `git ls-files -s --debug` shows it: mode, object id and stage; the path; the
// stat data and flags.
struct Entry {
    std::string head;
    std::string path;
    std::string debug;
    char stage() const { return head.back(); }
    bool operator==(const Entry&) const = default;
};

// The entries git reads, in git's words; none when git refuses the index.
std::optional<std::vector<Entry>> git_entries(ProcessRunner& runner, const fs::path& dir) {
    auto out = runner.run({"git", {"-C", dir.string(), "ls-files", "-s", "--debug", "-z"}, std::chrono::seconds(20)});
    if (!out || !out->succeeded()) return std::nullopt;
    std::vector<Entry> entries;
    const std::string& s = out->stdout_bytes;
    std::size_t at = 0;
    while (at < s.size()) {
        const std::size_t nul = s.find('\0', at);
        if (nul == std::string::npos) return std::nullopt;
        std::size_t end = nul + 1;
        for (int line = 0; line < 5 && end != std::string::npos; ++line) {
            end = s.find('\n', end);
            if (end != std::string::npos) ++end;
        }
        if (end == std::string::npos) return std::nullopt;
        const std::size_t tab = s.find('\t', at);
        if (tab == std::string::npos || tab > nul) return std::nullopt;
        std::string debug = s.substr(nul + 1, end - nul - 1);
        // git's in-memory flags: the extended bit itself says nothing of the entry.
        const std::size_t flags = debug.rfind("flags: ");
        const unsigned long value = std::strtoul(debug.c_str() + flags + 7, nullptr, 16) & ~0x4000ul;
        debug = fmt::format("{}flags: {:x}\n", debug.substr(0, flags), value);
        entries.push_back({s.substr(at, tab - at), s.substr(tab + 1, nul - tab - 1), std::move(debug)});
        at = end;
    }
    return entries;
}

// The entries the daemon's open repository holds, in git's words.
std::vector<Entry> daemon_entries(git_repository* repo) {
    std::vector<Entry> entries;
    git_index* index = nullptr;
    if (git_repository_index(&index, repo) != 0) return {{"no index", "", ""}};
    GitIndex owned(index);
    for (std::size_t i = 0; i < git_index_entrycount(index); ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        const std::uint32_t flags = (e->flags & 0xb000u) | ((e->flags_extended & 0x6000u) << 16);
        const std::string debug = fmt::format(
            "  ctime: {}:{}\n  mtime: {}:{}\n  dev: {}\tino: {}\n  uid: {}\tgid: {}\n  size: {}\tflags: {:x}\n",
            static_cast<std::uint32_t>(e->ctime.seconds), e->ctime.nanoseconds,
            static_cast<std::uint32_t>(e->mtime.seconds), e->mtime.nanoseconds, e->dev, e->ino, e->uid, e->gid,
            e->file_size, flags);
        entries.push_back(
            {fmt::format("{:06o} {} {}", e->mode, oid_hex(&e->id), git_index_entry_stage(e)), e->path, debug});
    }
    return entries;
}

// git's strtol over at most `size` bytes: none when there are no digits (or too many to hold).
std::optional<long> git_strtol(const char*& p, std::size_t& size) {
    while (size && std::isspace(static_cast<unsigned char>(*p))) ++p, --size;
    bool negative = false;
    if (size && (*p == '-' || *p == '+')) negative = *p == '-', ++p, --size;
    long value = 0;
    int digits = 0;
    while (size && std::isdigit(static_cast<unsigned char>(*p))) value = value * 10 + (*p - '0'), ++p, --size, ++digits;
    if (digits == 0 || digits > 9) return std::nullopt;
    return negative ? -value : value;
}

// Whether git reads a node of the cached trees as it is written (git's read_one): false when
// git gives up on the cached trees, dies on them, or reads a line other than the numbers state.
bool git_reads_tree_node(const char*& buf, std::size_t& size, std::string& name, int depth) {
    const char* start = buf;
    while (size && *buf) ++buf, --size;
    if (!size || depth > 4096) return false;
    name.assign(start, buf);
    ++buf, --size;
    const char* cp = buf;
    std::size_t left = size;
    const auto count = git_strtol(cp, left);
    if (!count || !left || *cp != ' ') return false;
    const auto subtrees = git_strtol(cp, left);
    if (!subtrees || *subtrees < 0) return false;
    while (size && *buf && *buf != '\n') ++buf, --size;
    if (!size || buf != cp) return false;  // the line ends right after the numbers
    ++buf, --size;
    if (*count >= 0) {
        if (size < 20) return false;
        buf += 20, size -= 20;
    }
    std::vector<std::string> names;
    for (long i = 0; i < *subtrees; ++i) {
        std::string child;
        if (!git_reads_tree_node(buf, size, child, depth + 1)) return false;
        if (std::find(names.begin(), names.end(), child) != names.end()) return false;  // git dies
        names.push_back(child);
    }
    return true;
}

// Whether the entries git lists hold a path git never writes into an index: an absolute one.
// libgit2 reads such an entry, then fails on it wherever it is used.
bool git_never_writes(const std::vector<Entry>& listed) {
    return std::any_of(listed.begin(), listed.end(), [](const Entry& e) { return e.path.starts_with('/'); });
}

// Whether git, though it lists the index, reads something other than its bytes say: it walks the
// entries as git does and looks at what git made of them. Such an index must be refused.
bool git_misreads(const std::string& file, const std::vector<Entry>& listed) {
    if (file.size() < 32) return true;
    const std::size_t end = file.size() - 20;
    const unsigned version = be32(file, 4);
    std::size_t at = 12;
    std::size_t previous_length = 0;
    for (std::uint32_t n = 0; n < be32(file, 8); ++n) {
        if (at + 64 > end) return true;
        const std::uint16_t flags = be16(file, at + 60);
        std::size_t name = at + 62 + ((flags & 0x4000) ? 2 : 0);
        std::size_t length = flags & 0xfff, copied = 0;
        if (version == 4) {
            // git's offset varint: each further byte adds one before the shift.
            if (name >= end) return true;
            unsigned char c = static_cast<unsigned char>(file[name++]);
            std::size_t strip = c & 0x7f;
            while (c & 0x80) {
                if (name >= end || strip > (SIZE_MAX >> 8)) return true;
                c = static_cast<unsigned char>(file[name++]);
                strip = ((strip + 1) << 7) | (c & 0x7f);
            }
            // git ignores what the first entry strips, a number that must then be 0.
            if (n == 0 && strip != 0) return true;
            if (n > 0) copied = previous_length - std::min(strip, previous_length);
        }
        const std::size_t real = file.find('\0', name);
        if (real == std::string::npos || real >= end) return true;
        if (length == 0xfff) length = real - name + copied;
        // A NUL inside the length, or a path running on past it.
        if (length == 0 || length < copied || real - name != length - copied) return true;
        at = version == 4 ? real + 1 : at + ((name - at + length + 8) & ~std::size_t{7});
        if (at > end) return true;
        previous_length = length;
    }
    while (at + 8 <= end) {
        const std::size_t size = be32(file, at + 4);
        if (size > end - at - 8) return true;  // git reads on past the end
        if (file.compare(at, 4, "TREE") == 0) {
            // git drops cached trees it cannot read, and ignores bytes after them.
            const char* tree = file.data() + at + 8;
            std::size_t left = size;
            std::string root;
            if (size == 0 || *tree != '\0' || !git_reads_tree_node(tree, left, root, 0) || left != 0) return true;
        }
        at += 8 + size;
    }
    if (at != end) return true;
    // Entries git leaves out of its list, and order, repeats, stages beside a merged path and
    // modes git cannot compare, as git lists them.
    if (listed.size() != be32(file, 8)) return true;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const std::string mode = listed[i].head.substr(0, 6);
        if (mode != "100644" && mode != "100755" && mode != "120000" && mode != "160000") return true;
        if (i == 0) continue;
        const Entry& before = listed[i - 1];
        const Entry& entry = listed[i];
        if (before.path > entry.path || (before.path == entry.path && (before.stage() >= entry.stage() ||
                                                                       before.stage() == '0' || entry.stage() == '0')))
            return true;
    }
    return false;
}

struct Fixture {
    TempDir dir;
    std::vector<std::string> indexes;  // versions 2, 3 and 4 of the same staging area
};

// A repository with a nested folder, an executable, a link, staged and unstaged changes, and a
// large file for a hunk stage; its index in three versions (3 with an intent-to-add entry).
void make_fixture(Fixture& f) {
    std::string big;
    for (int i = 1; i <= 40; ++i) big += fmt::format("line {}\n", i);
    write_file(f.dir / "big.txt", big);
    sh(f.dir.path(),
       "git init -q -b main . && mkdir -p c/deep && for p in a.txt b.txt c/d.txt c/e.txt c/deep/f.txt zz.txt; do "
       "echo $p > $p; done && printf '#!/bin/sh\\n' > run.sh && chmod +x run.sh && ln -s a.txt link && "
       "git add -A && git commit -qm one && echo more >> b.txt && git add b.txt && echo again >> c/d.txt");
    f.indexes.push_back(slurp(f.dir / ".git/index"));
    sh(f.dir.path(), "echo later > later.txt && git add -N later.txt");
    f.indexes.push_back(slurp(f.dir / ".git/index"));
    sh(f.dir.path(), "git update-index --index-version 4");
    f.indexes.push_back(slurp(f.dir / ".git/index"));
    sh(f.dir.path(), "git update-index --index-version 2 && rm .git/index && git reset -q");
    // The working tree every case stages from: a new file and two far apart changes to big.txt.
    write_file(f.dir / "new.txt", "new\n");
    std::string changed = big;
    changed.replace(changed.find("line 3\n"), 7, "line three\n");
    changed.replace(changed.find("line 38\n"), 8, "line thirty-eight\n");
    write_file(f.dir / "big.txt", changed);
}

void replace_index(const fs::path& dir, const std::string& bytes) {
    write_file(dir / ".git/index.fuzz", bytes);
    fs::rename(dir / ".git/index.fuzz", dir / ".git/index");
}

// The run's cases are dealt to this many tests, each a run of consecutive case numbers, so that
// CTest runs and times each on its own.
constexpr int kCaseParts = 3;

class IndexFuzzPart : public ::testing::TestWithParam<int> {};

TEST_P(IndexFuzzPart, DaemonRefusesWhatGitRefusesOrMisreadsAndStagesOnlyItsChange) {
    ensure_git_initialized();
    const unsigned seed = std::getenv("LURVIK_INDEX_FUZZ_SEED") ? std::atoi(std::getenv("LURVIK_INDEX_FUZZ_SEED")) : 42;
    const int cases = std::getenv("LURVIK_INDEX_FUZZ_CASES") ? std::atoi(std::getenv("LURVIK_INDEX_FUZZ_CASES")) : 3000;
    // This test's cases: [first, last) of the run's.
    const int first = cases * GetParam() / kCaseParts, last = cases * (GetParam() + 1) / kCaseParts;
    const int workers =
        std::getenv("LURVIK_INDEX_FUZZ_WORKERS") ? std::atoi(std::getenv("LURVIK_INDEX_FUZZ_WORKERS")) : 4;
    Fixture fixture;
    make_fixture(fixture);
    std::vector<Layout> layouts;
    for (const auto& index : fixture.indexes) layouts.push_back(layout_of(index));

    // The hunk of big.txt that is staged, and the blob the index must then hold.
    const std::string patch = sh(fixture.dir.path(), "git diff -U1 -- big.txt");
    const std::string first_hunk = patch.substr(0, patch.find("\n@@ ", patch.find("\n@@ ") + 1) + 1);
    std::string staged_big = slurp(fixture.dir / "big.txt");
    staged_big.replace(staged_big.find("line thirty-eight\n"), 18, "line 38\n");
    git_oid staged_oid, new_oid;
    ASSERT_EQ(git_odb_hash(&staged_oid, staged_big.data(), staged_big.size(), GIT_OBJECT_BLOB), 0);
    ASSERT_EQ(git_odb_hash(&new_oid, "new\n", 4, GIT_OBJECT_BLOB), 0);
    const std::string staged_big_head = fmt::format("100644 {} 0", oid_hex(&staged_oid));
    const std::string new_head = fmt::format("100644 {} 0", oid_hex(&new_oid));

    std::atomic<int> next{first}, refused{0}, read_alike{0}, staged{0};
    std::mutex report_mutex;
    std::vector<std::string> failures;
    const char* keep = std::getenv("LURVIK_INDEX_FUZZ_KEEP");  // a folder for the indexes of failed cases
    std::vector<std::string> case_files(cases);
    auto fail = [&](int n, const std::string& why) {
        std::lock_guard lock(report_mutex);
        if (keep) write_file(fs::path(keep) / fmt::format("case-{}", n), case_files[n]);
        if (failures.size() < 10) failures.push_back(fmt::format("case {} (seed {}): {}", n, seed, why));
    };

    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            TempDir copy;
            const fs::path dir = copy.path() / "repo";
            fs::copy(fixture.dir.path(), dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            SystemProcessRunner runner;
            testing::DiscardingTrash trash;
            RepoCache cache;
            for (int n = next++; n < last; n = next++) {
                std::mt19937 rng(seed * 7919u + static_cast<unsigned>(n));
                const std::string& base = fixture.indexes[n % fixture.indexes.size()];
                std::string body = base.substr(0, base.size() - 20);
                for (int k = 1 + static_cast<int>(rng() % 3 == 0); k > 0; --k)
                    mutate(body, layouts[n % layouts.size()], rng);
                const std::string file = with_checksum(body);
                if (keep) case_files[n] = file;
                replace_index(dir, file);

                const auto git = git_entries(runner, dir);
                const bool never_written = git && git_never_writes(*git);
                const bool must_refuse = !git || never_written || git_misreads(file, *git);
                std::vector<Entry> ours;
                auto ran = cache.with_repo(dir, [&](git_repository* repo) { ours = daemon_entries(repo); });
                if (!ran) {
                    if (!must_refuse)
                        fail(n, "git reads it soundly, the daemon refuses: " +
                                    index_file_damage(file).value_or(ran.error().message()));
                    else if (ran.error() != damaged_index_error()) fail(n, "refused as " + ran.error().debug_string());
                    // Nor is it written, through a repository of its own either.
                    const bool stage_refused = !stage_files(dir, {"new.txt"}, runner);
                    if (!stage_refused || slurp(dir / ".git/index") != file) fail(n, "a damaged index was written");
                    ++refused;
                    continue;
                }
                if (must_refuse) {
                    fail(n, !git            ? "git refuses it, the daemon reads it"
                            : never_written ? "git never writes it, the daemon reads it"
                                            : "git misreads it, the daemon reads it");
                    continue;
                }
                if (ours != *git) {
                    fail(n, "the daemon reads other entries than git");
                    continue;
                }
                ++read_alike;
                // A stage (of a whole file, or of one hunk when big.txt is as committed) changes
                // that path alone in what git reads next.
                std::vector<Entry> expected;
                for (const auto& e : *git)
                    if (e.path != "new.txt") expected.push_back({e.head, e.path, ""});
                const auto is_big = [](const Entry& e) { return e.path == "big.txt"; };
                const bool hunk = std::count_if(git->begin(), git->end(), is_big) == 1 &&
                                  std::find_if(git->begin(), git->end(), is_big)->head.starts_with("100644 ") &&
                                  std::find_if(git->begin(), git->end(), is_big)->stage() == '0';
                VoidResult done = Ok{};
                ran = cache.with_repo(dir, [&](git_repository* repo) {
                    if (hunk) {
                        auto r = apply_hunk_action(
                            repo, dir,
                            proto::git::HunkActionReq{"big.txt", first_hunk, proto::git::HunkActionKind::Stage}, runner,
                            trash);
                        if (!r) done = unexpected(std::move(r).error());
                    } else {
                        done = stage_files(repo, dir, {"new.txt"}, runner);
                    }
                });
                if (!ran || !done) {
                    // A stage may fail (an entry git reads but libgit2 cannot write); it writes nothing then.
                    if (slurp(dir / ".git/index") != file) fail(n, "a failed stage wrote the index");
                    continue;
                }
                const auto after = git_entries(runner, dir);
                if (!after) {
                    fail(n, "git cannot read the index the daemon wrote");
                    continue;
                }
                std::vector<Entry> seen;
                for (const auto& e : *after)
                    if (e.path != "new.txt") seen.push_back({e.head, e.path, ""});
                if (hunk) {
                    std::find_if(expected.begin(), expected.end(), is_big)->head = staged_big_head;
                } else if (std::none_of(after->begin(), after->end(),
                                        [&](const Entry& e) { return e.path == "new.txt" && e.head == new_head; })) {
                    fail(n, "git does not see the staged file");
                }
                if (seen != expected) fail(n, "git sees more changed than the stage");
                // And the daemon reads back what it wrote as git does.
                ran = cache.with_repo(dir, [&](git_repository* repo) { ours = daemon_entries(repo); });
                if (!ran || ours != *after) fail(n, "the daemon reads its own index otherwise than git");
                ++staged;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& f : failures) ADD_FAILURE() << f;
    // The mutations reach both outcomes in earnest.
    const int ran = last - first;
    EXPECT_GT(refused.load(), ran / 10);
    EXPECT_GT(read_alike.load(), ran / 10);
    EXPECT_GT(staged.load(), ran / 20);
    std::printf("cases %d to %d: %d refused, %d read alike, %d staged\n", first, last - 1, refused.load(),
                read_alike.load(), staged.load());
}

// "Part2of3": the test's place among the parts.
INSTANTIATE_TEST_SUITE_P(IndexFuzz, IndexFuzzPart, ::testing::Range(0, kCaseParts), [](const auto& info) {
    return "Part" + std::to_string(info.param + 1) + "of" + std::to_string(kCaseParts);
});

}  // namespace
}  // namespace lurvik
