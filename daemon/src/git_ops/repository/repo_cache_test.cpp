// The repository cache against the git CLI: the index it hands out matches `git ls-files
// --stage` after every kind of index write, and the bound on open repositories holds.

#include "git_ops/repository/repo_cache.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "base/still_wanted.h"
#include "git_ops/git_ops.h"
#include "git_ops/index/staging.h"
#include "git_ops/repository/index_check.h"
#include "git_ops/repository/index_lock.h"
#include "testing/engine_test_support.h"
#include "testing/test_os_env.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using lurvik::testing::sh;
using lurvik::testing::slurp;
using lurvik::testing::TempDir;
using lurvik::testing::write_file;

// The outside world staging reaches: real clean-filter programs, a Trash that deletes.
SystemProcessRunner processes;
testing::DiscardingTrash discarding_trash;

std::string cached_stage_listing(RepoCache& cache, const fs::path& root) {
    std::string out;
    EXPECT_TRUE(cache.with_repo(root, [&](git_repository* repo) {
        git_index* index = nullptr;
        ASSERT_EQ(git_repository_index(&index, repo), 0);
        GitIndex owned(index);
        for (std::size_t i = 0; i < git_index_entrycount(index); ++i) {
            const git_index_entry* e = git_index_get_byindex(index, i);
            out += fmt::format("{:o} {} {}\t{}\n", e->mode, oid_hex(&e->id), git_index_entry_stage(e), e->path);
        }
    }));
    return out;
}

TEST(RepoCache, IndexFollowsEveryWriterOfTheIndexFile) {
    TempDir dir;
    sh(dir.path(),
       "git init -q -b main . && printf 'a\\n' > a.txt && printf 'b\\n' > b.txt && git add . && git commit -qm one");
    RepoCache cache;
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"git add",
         [&] {
             write_file(dir / "c.txt", "c\n");
             sh(dir.path(), "git add c.txt");
         }},
        {"same size rewrite by git",
         [&] {
             write_file(dir / "c.txt", "d\n");
             sh(dir.path(), "git add c.txt");
         }},
        {"daemon stage",
         [&] {
             write_file(dir / "a.txt", "a2\n");
             ASSERT_TRUE(stage_files(dir.path(), {"a.txt"}, processes));
         }},
        {"daemon unstage", [&] { ASSERT_TRUE(unstage_files(dir.path(), {"a.txt"})); }},
        {"git rm --cached", [&] { sh(dir.path(), "git rm -q --cached b.txt"); }},
        {"index file removed", [&] { fs::remove(dir / ".git/index"); }},
        {"git reset", [&] { sh(dir.path(), "git reset -q"); }},
        // Index writes through the kept repository itself leave it reading the new index file.
        {"daemon stage through the kept repository",
         [&] {
             write_file(dir / "b.txt", "b2\n");
             ASSERT_TRUE(cache.with_repo(dir.path(), [&](git_repository* repo) {
                 EXPECT_TRUE(stage_files(repo, dir.path(), {"b.txt"}, processes));
             }));
         }},
        {"refused stage through the kept repository",
         [&] {
             ASSERT_TRUE(cache.with_repo(dir.path(), [&](git_repository* repo) {
                 EXPECT_FALSE(stage_files(repo, dir.path(), {"never-was.txt"}, processes));
             }));
         }},
        {"daemon hunk stage through the kept repository",
         [&] {
             write_file(dir / "a.txt", "a3\n");
             const std::string patch = sh(dir.path(), "git diff -- a.txt");
             ASSERT_TRUE(cache.with_repo(dir.path(), [&](git_repository* repo) {
                 auto r = apply_hunk_action(
                     repo, dir.path(), proto::git::HunkActionReq{"a.txt", patch, proto::git::HunkActionKind::Stage},
                     processes, discarding_trash);
                 EXPECT_TRUE(r) << (r ? "" : r.error().debug_string());
             }));
         }},
        // The index the last write left loaded is read again, not written back over git's change.
        {"git add between two writes of the kept repository",
         [&] {
             write_file(dir / "e.txt", "e\n");
             sh(dir.path(), "git add e.txt");
         }},
        {"daemon stage through the kept repository after git's write",
         [&] {
             write_file(dir / "b.txt", "b3\n");
             sh(dir.path(), "git config core.fsync added");  // flushed before it is put in place
             ASSERT_TRUE(cache.with_repo(dir.path(), [&](git_repository* repo) {
                 EXPECT_TRUE(stage_files(repo, dir.path(), {"b.txt"}, processes));
             }));
         }},
        {"daemon unstage right after, through the kept repository",
         [&] {
             ASSERT_TRUE(cache.with_repo(
                 dir.path(), [&](git_repository* repo) { EXPECT_TRUE(unstage_files(repo, dir.path(), {"e.txt"})); }));
         }},
    };
    for (const auto& step : steps) {
        (void)cached_stage_listing(cache, dir.path());  // loaded before the write
        step.act();
        EXPECT_EQ(cached_stage_listing(cache, dir.path()), sh(dir.path(), "git ls-files --stage")) << step.name;
        EXPECT_FALSE(fs::exists(dir / ".git/index.lurvik.tmp")) << step.name;
        EXPECT_FALSE(fs::exists(dir / ".git/index.lock")) << step.name;
    }
}

// An index that is no regular file, or huge, is refused as damaged at once and read no further
// than its first damage, by every reader of the index file: the cache's check, a fresh index
// lock, and a lock following the index it keeps. Each read a link to /dev/zero or a file grown to
// gigabytes whole, and a named pipe's open blocked.
TEST(RepoCache, ADamagedOrHugeIndexIsRefusedAtOnceAndReadNoFurtherThanItsDamage) {
    TempDir dir;
    sh(dir.path(),
       "git init -q -b main . && for f in a b c; do echo $f > $f.txt; done && git add . && git commit -qm one");
    const fs::path index = dir / ".git/index";
    const std::string sound = slurp(index);
    const auto grown = [&](const std::string& start, off_t size) {
        return [&, start, size] {
            write_file(index, start);
            ASSERT_EQ(::truncate(index.c_str(), size), 0);
        };
    };
    struct Damage {
        const char* name;
        std::function<void()> make;  // in place of the sound index
    };
    const Damage damages[] = {
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", index); }},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0); }},
        {"a folder", [&] { fs::create_directory(index); }},
        {"zeros after its entries, to 3 GiB", grown(sound, 3ll << 30)},
        {"zeros after its header, to 3 GiB", grown(sound.substr(0, 12), 3ll << 30)},
        {"past the format's bound", grown(sound, 5ll << 30)},
        // Skipped unread, an extension leads to the damage behind it.
        {"an extension claiming gigabytes",
         [&] {
             const off_t size = 3ll << 30;
             std::string start = sound.substr(0, sound.size() - 20) + "ZZZZ";
             const std::uint64_t claimed = size - 20 - 8 - (start.size() + 4);
             for (int shift = 24; shift >= 0; shift -= 8) start += static_cast<char>(claimed >> shift);
             grown(start, size)();
         }},
    };
    RepoCache cache;
    struct Reader {
        const char* name;
        std::function<VoidResult()> prepare;  // run on the sound index
        std::function<VoidResult()> read;     // run on the damaged one
    };
    const auto through_cache = [&]() -> VoidResult {
        auto r = cache.with_repo(dir.path(), [](git_repository*) {});
        if (!r) return unexpected(std::move(r).error());
        return Ok{};
    };
    GitRepo kept;
    const Reader readers[] = {
        {"the cache's check", through_cache, through_cache},
        {"a fresh index lock", [] { return VoidResult(Ok{}); },
         [&] { return stage_files(dir.path(), {"a.txt"}, processes); }},
        {"an index lock following its kept index",
         [&] {
             kept = *open_repo(dir.path());
             return stage_files(kept.get(), dir.path(), {"a.txt"}, processes);
         },
         [&] { return stage_files(kept.get(), dir.path(), {"a.txt"}, processes); }},
    };
    for (const auto& damage : damages) {
        for (const auto& reader : readers) {
            fs::remove_all(index);
            write_file(index, sound);
            ASSERT_TRUE(reader.prepare()) << reader.name;
            fs::remove(index);
            damage.make();
            testing::forget_peak_resident();
            const std::uint64_t before = testing::peak_resident_kib();
            const auto start = std::chrono::steady_clock::now();
            const VoidResult read = testing::read_without_blocking(index, reader.read);
            const auto took = std::chrono::steady_clock::now() - start;
            const std::uint64_t grew_kib = testing::peak_resident_kib() - before;
            ASSERT_FALSE(read) << damage.name << ", " << reader.name;
            EXPECT_EQ(read.error(), damaged_index_error()) << damage.name << ", " << reader.name;
            EXPECT_LT(took, std::chrono::seconds(1)) << damage.name << ", " << reader.name;
            EXPECT_LT(grew_kib, 64u * 1024)
                << damage.name << ", " << reader.name << ": peak memory grew by " << grew_kib / 1024 << " MiB";
        }
    }
    // Mended, the index reads again.
    fs::remove_all(index);
    write_file(index, sound);
    EXPECT_EQ(cached_stage_listing(cache, dir.path()), sh(dir.path(), "git ls-files --stage"));
}

TEST(RepoCache, FolderBecomesRepositoryAndBoundHolds) {
    TempDir a, b, c;
    RepoCache cache(2);
    EXPECT_FALSE(*cache.with_repo(a.path(), [](git_repository*) {}));
    for (const auto* d : {&a, &b, &c}) sh(d->path(), "git init -q -b main .");
    for (const auto* d : {&a, &b, &c}) EXPECT_TRUE(*cache.with_repo(d->path(), [](git_repository*) {}));
    EXPECT_EQ(cache.open_count(), 2u);
    cache.forget(c.path());
    EXPECT_EQ(cache.open_count(), 1u);
}

// The private index a stage leaves loaded is kept for its open repository alone: a repository
// closed (pushed out by others, its workspace gone, or opened apart for one operation) takes it
// along, so an agent's day of worktrees keeps no index per worktree it ever staged in.
TEST(RepoCache, AStagedIndexIsKeptOnlyWhileItsRepositoryIsOpen) {
    TempDir a, b, c;
    const auto before = IndexLock::kept_indexes();
    for (const auto* d : {&a, &b, &c})
        sh(d->path(),
           "git init -q -b main . && echo one > f.txt && git add . && "
           "git -c user.name=T -c user.email=t@e commit -qm one && echo two > f.txt");
    const auto stage_in = [&](RepoCache& cache, const fs::path& root) {
        EXPECT_TRUE(*cache.with_repo(
            root, [&](git_repository* repo) { EXPECT_TRUE(stage_files(repo, root, {"f.txt"}, processes)); }));
    };
    {
        RepoCache cache(2);
        for (const auto* d : {&a, &b, &c}) stage_in(cache, d->path());
        EXPECT_EQ(cache.open_count(), 2u);
        EXPECT_EQ(IndexLock::kept_indexes(), before + 2) << "one per open repository";
        // Kept, it serves the next stage through the same repository, which git reads back.
        write_file(c / "f.txt", "three\n");
        stage_in(cache, c.path());
        EXPECT_EQ(sh(c.path(), "git diff --cached --numstat"), "1\t1\tf.txt\n");
        cache.forget(c.path());
        EXPECT_EQ(IndexLock::kept_indexes(), before + 1);
    }
    EXPECT_EQ(IndexLock::kept_indexes(), before);
    ASSERT_TRUE(stage_files(a.path(), {"f.txt"}, processes));  // a repository of its own, freed after
    EXPECT_EQ(IndexLock::kept_indexes(), before);
}

// A repository kept open follows its configuration as git does: an excludes file named after it
// was opened leaves the files it excludes out, and a repository cloned again at the same place is
// the new one, not the one opened before.
TEST(RepoCache, AKeptRepositoryFollowsItsConfigurationAndItsReplacement) {
    TempDir dir;
    const fs::path root = dir.path() / "r";
    sh(dir.path(),
       "git init -q -b main r && cd r && git config user.name T && git config user.email t@e && "
       "echo a > a.txt && git add a.txt && git commit -qm one && echo x > secret.log && "
       "printf '*.log\\n' > ../ignored");
    RepoCache cache;
    const auto untracked = [&] {
        std::vector<std::string> out;
        EXPECT_TRUE(*cache.with_repo(root, [&](git_repository* repo) {
            proto::git::GitStatusSummary status;
            ASSERT_TRUE(read_status_changes(repo, status).has_value());
            for (const auto& row : status.unstaged)
                if (row.status == proto::git::GitFileStatus::Untracked) out.push_back(row.path);
        }));
        return out;
    };
    EXPECT_EQ(untracked(), std::vector<std::string>{"secret.log"});
    sh(root, "git config core.excludesFile \"$(cd .. && pwd)/ignored\"");
    EXPECT_EQ(untracked(), std::vector<std::string>{});

    sh(dir.path(), "rm -rf r && git init -q -b main r && cd r && echo n > new.txt");
    EXPECT_EQ(untracked(), std::vector<std::string>{"new.txt"});
}

// A thread that holds a repository of the cache until the test lets it go.
class HeldRepository {
public:
    HeldRepository(RepoCache& cache, const fs::path& root)
        : thread_([this, &cache, root] {
              (void)cache.with_repo(root, [this](git_repository*) {
                  holding_ = true;
                  release_.get_future().wait();
              });
          }) {}
    ~HeldRepository() { let_go(); }
    HeldRepository(const HeldRepository&) = delete;
    HeldRepository& operator=(const HeldRepository&) = delete;
    // Whether it holds the repository within the usual deadline.
    bool holding() const {
        return testing::wait_for([&] { return holding_.load(); });
    }
    void let_go() {
        if (!thread_.joinable()) return;
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> release_;
    std::atomic<bool> holding_{false};
    std::thread thread_;
};

// A repository in use stays the one entry of its root, whether others are opened past the bound
// or its workspace is removed (forgotten): a second entry would let another thread in beside a
// user that may be stuck. A wait for it ends busy after the cache's bound, and its work never runs.
TEST(RepoCache, ARepositoryInUseIsNotOpenedASecondTime) {
    struct Case {
        const char* name;
        bool forgotten;
    };
    for (const Case& c : {Case{"others are opened past the bound", false}, Case{"its workspace is removed", true}}) {
        SCOPED_TRACE(c.name);
        TempDir a, b, other;
        for (const auto* d : {&a, &b, &other}) sh(d->path(), "git init -q -b main .");
        RepoCache cache(1, std::chrono::milliseconds(200));
        HeldRepository user(cache, a.path());
        ASSERT_TRUE(user.holding());
        if (c.forgotten) cache.forget(a.path());
        else EXPECT_TRUE(*cache.with_repo(b.path(), [](git_repository*) {}));
        std::atomic<bool> ran{false};
        auto second = std::async(std::launch::async,
                                 [&] { return cache.with_repo(a.path(), [&](git_repository*) { ran = true; }); });
        const bool answered = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        user.let_go();
        EXPECT_TRUE(answered) << "the wait for the repository in use had no bound";
        const auto result = second.get();
        EXPECT_FALSE(ran) << "a second thread got into the repository in use, or ran once it was free";
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), repository_busy_error());
        EXPECT_TRUE(*cache.with_repo(a.path(), [](git_repository*) {})) << "free again, it is used again";
        EXPECT_TRUE(*cache.with_repo(other.path(), [](git_repository*) {}));
        EXPECT_EQ(cache.open_count(), 1u) << "the bound holds again once nothing is in use";
    }
}

// Work that waits for a repository another thread holds gives up once nobody waits for it,
// rather than run later.
TEST(RepoCache, AWaitForARepositoryInUseEndsOnceTheWorkIsNoLongerWanted) {
    TempDir a;
    sh(a.path(), "git init -q -b main .");
    RepoCache cache(2);
    HeldRepository user(cache, a.path());
    ASSERT_TRUE(user.holding());
    std::atomic<bool> wanted{true};
    std::atomic<bool> ran{false};
    auto waiting = std::async(std::launch::async, [&] {
        const StillWantedScope scope([&] { return wanted.load(); });
        return cache.with_repo(a.path(), [&](git_repository*) { ran = true; });
    });
    wanted = false;
    const bool gave_up = waiting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    user.let_go();
    ASSERT_TRUE(gave_up) << "still waiting for the repository";
    const auto result = waiting.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), nobody_waits_error());
    EXPECT_FALSE(ran);
    EXPECT_TRUE(*cache.with_repo(a.path(), [](git_repository*) {})) << "work still wanted gets the repository";
}

TEST(RepoCache, ThreadsSharingOneRepositoryGetColdAnswers) {
    TempDir dir;
    sh(dir.path(),
       "git init -q -b main . && for i in 1 2 3 4 5 6; do printf \"$i\\n\" > f$i.txt; done && git add . && git commit -qm one");
    sh(dir.path(),
       "printf 'x\\n' >> f1.txt && printf 'y\\n' > new.txt && git rm -q f2.txt && printf 'z\\n' >> f3.txt && git add f3.txt");
    const auto cold = git_status(dir.path());
    ASSERT_TRUE(cold);
    RepoCache cache(1);
    TempDir other;
    sh(other.path(), "git init -q -b main .");
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                // Every other call evicts the shared repository while others may still use it.
                if ((i + t) % 5 == 0) (void)cache.with_repo(other.path(), [](git_repository*) {});
                (void)cache.with_repo(dir.path(), [&](git_repository* repo) {
                    auto warm = git_status(repo);
                    if (!warm || *warm != *cold) ++mismatches;
                });
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace lurvik
