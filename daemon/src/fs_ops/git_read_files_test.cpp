#include "fs_ops/git_read_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "base/git_readable.h"
#include "base/still_wanted.h"
#include "testing/engine_test_support.h"

namespace lurvik::fs_ops {
namespace {

namespace fs = std::filesystem;
using testing::run_shell;
using testing::sh;
using testing::slurp;
using testing::TempDir;
using testing::write_file;

TEST(GitConfigNames, WhatAConfigurationNames) {
    const fs::path file = "/cfg/dir/config";
    const std::optional<std::string> home = "/home/u";
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, bool>> named;  // path, is a configuration
    };
    const Case cases[] = {
        {"[include]\n\tpath = extra.conf\n", {{"/cfg/dir/extra.conf", true}}},
        {"[Include]\n  PATH=\"~/with space.conf\" ; comment\n", {{"/home/u/with space.conf", true}}},
        {"[includeIf \"gitdir:~/work/\"]\n\tpath = /etc/work.conf\n", {{"/etc/work.conf", true}}},
        {"[core]\n\texcludesFile = ~/.ignore-all\n\tattributesfile = /a/attrs # why\n",
         {{"/home/u/.ignore-all", false}, {"/a/attrs", false}}},
        {"[core]\n\texcludesfile = relative/file\n", {}},  // not placed: git takes it from its own folder
        {"[core]\n\texcludesfile = ~other/x\n", {}},
        {"[user]\n\tpath = /not/an/include\n[core]\n\tbare = false\n", {}},
        {"# [include]\n;\tpath = x\n[include]\n\tpath = a\\\n.conf\n", {{"/cfg/dir/a.conf", true}}},
        {"[core \"sub\"]\n\texcludesfile = /x\n[core.sub]\nexcludesfile=/y\n[core]\nexcludesfile=/z\n",
         {{"/z", false}}},
        {"[include]\npath\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::pair<std::string, bool>> got;
        for (const auto& n : files_named_in_config(c.text, file, home)) got.emplace_back(n.path.string(), n.is_config);
        EXPECT_EQ(got, c.named);
    }
}

class UnreadableGitFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home());
        fs::create_directories(repo() / "sub" / "deeper");
        sh(repo(),
           "git init -q -b main . && echo a > a.txt && git add a.txt"
           " && git -c user.name=T -c user.email=t@e commit -qm one && git branch topic/x");
    }
    fs::path home() const { return dir_ / "home"; }
    fs::path repo() const { return dir_ / "repo"; }
    FixedEnvironment env() const { return FixedEnvironment({{"HOME", home().string()}}); }
    // The file found for `root`, relative to the test's folder; empty when none.
    std::string found(const fs::path& root) const {
        auto bad = find_unreadable_git_file(root, env());
        return bad ? bad->path.lexically_relative(dir_.path()).string() + ": " + bad->reason : std::string();
    }
    // What found() gives in a child process, how long it took and the child's peak memory: a
    // look still going on at `deadline` is stopped and answers so.
    struct ChildLook {
        std::string found;
        std::chrono::milliseconds took{};
        long peak_kib = 0;
    };
    ChildLook found_in_child(const fs::path& root, std::chrono::milliseconds deadline) const {
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const auto started = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            const std::string answer = found(root);
            const bool written = ::write(out[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
            ::_exit(written ? 0 : 1);
        }
        ::close(out[1]);
        ChildLook look;
        pollfd ready{out[0], POLLIN, 0};
        const bool ended = ::poll(&ready, 1, static_cast<int>(deadline.count())) == 1;
        if (!ended) ::kill(child, SIGKILL);
        char buffer[4096];
        for (ssize_t n; ended && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) look.found.append(buffer, n);
        ::close(out[0]);
        int status = 0;
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        look.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        look.peak_kib = usage.ru_maxrss;
        if (!ended) look.found = "still looking after " + std::to_string(deadline.count()) + " ms";
        return look;
    }
    void fifo(const fs::path& p) {
        fs::create_directories(p.parent_path());
        fs::remove(p);
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
    }
    TempDir dir_;
};

TEST_F(UnreadableGitFiles, TheFilesGitOpensByName) {
    EXPECT_EQ(found(repo()), "");
    // Each made a named pipe on its own: found from the workspace and from a folder inside it.
    const char* places[] = {
        "repo/.git/HEAD",
        "repo/.git/config",
        "repo/.git/index",
        "repo/.git/packed-refs",
        "repo/.git/refs/heads/topic/x",
        "repo/.git/info/exclude",
        "repo/.git/info/attributes",
        "repo/.git/objects/info/alternates",
        "repo/.git/objects/pack/pack-1.idx",
        "repo/.git/config.worktree",
        "repo/.git/logs/HEAD",
        "repo/.git/logs/refs/heads/main",
        "repo/.git/index.lock",
        "repo/.git/HEAD.lock",
        "home/.gitconfig",
        "home/.config/git/config",
        "home/.config/git/ignore",
        "home/.config/git/attributes",
        "repo/sub/.gitignore",  // above the inner workspace only
    };
    for (const std::string place : places) {
        SCOPED_TRACE(place);
        const fs::path p = dir_ / place;
        const bool existed = fs::exists(p);
        const fs::path saved = p.string() + ".saved";
        if (existed) fs::rename(p, saved);
        fifo(p);
        EXPECT_EQ(found(repo() / "sub" / "deeper"), place + ": a named pipe");
        if (place != "repo/sub/.gitignore") {
            EXPECT_EQ(found(repo()), place + ": a named pipe");
        }
        fs::remove(p);
        if (existed) fs::rename(saved, p);
    }
    EXPECT_EQ(found(repo()), "");
}

TEST_F(UnreadableGitFiles, FilesAConfigurationNamesAndWhatItIncludes) {
    write_file(home() / ".gitconfig", "[include]\n\tpath = ~/more.conf\n");
    write_file(home() / "more.conf", "[core]\n\texcludesFile = ~/ignores\n[include]\n\tpath = loop.conf\n");
    write_file(home() / "loop.conf", "[include]\n\tpath = more.conf\n");  // git stops such loops: so do we
    write_file(home() / "ignores", "*.o\n");
    EXPECT_EQ(found(repo()), "");
    fifo(home() / "ignores");
    EXPECT_EQ(found(repo()), "home/ignores: a named pipe");
    fs::remove(home() / "ignores");
    fifo(home() / "more.conf");
    EXPECT_EQ(found(repo()), "home/more.conf: a named pipe");
    fs::remove(home() / "more.conf");
    EXPECT_EQ(found(repo()), "");
}

TEST_F(UnreadableGitFiles, OtherKindsAndSizes) {
    const fs::path config = repo() / ".git" / "config";
    fs::rename(config, config.string() + ".saved");
    fs::create_symlink("/dev/zero", config);
    EXPECT_EQ(found(repo()), "repo/.git/config: a character device") << "links are followed, as git follows them";
    fs::remove(config);
    fs::create_symlink("nowhere", config);
    EXPECT_EQ(found(repo()), "") << "a link that leads nowhere is a file git does not find";
    fs::remove(config);
    fs::rename(config.string() + ".saved", config);
    const fs::path ignore = repo() / ".git" / "info" / "exclude";
    ASSERT_EQ(::truncate(ignore.c_str(), static_cast<off_t>(kGitTextFileLimit) + 1), 0);
    EXPECT_EQ(found(repo()), "repo/.git/info/exclude: larger than 100 MB");
    ASSERT_EQ(::truncate(ignore.c_str(), static_cast<off_t>(kGitTextFileLimit)), 0);
    EXPECT_EQ(found(repo()), "");
    // The index may be as large as the repository needs.
    ASSERT_EQ(::truncate((repo() / ".git" / "index").c_str(), static_cast<off_t>(kGitTextFileLimit) + 1), 0);
    EXPECT_EQ(found(repo()), "");
}

// git reads a ".git" file whole and refuses one over 1 MiB, a submodule's too: its status ends
// there. libgit2 would read it whole on every request.
TEST_F(UnreadableGitFiles, ADotGitFileGitFindsTooLarge) {
    sh(dir_.path(),
       "git init -q -b main src && cd src && echo s > s && git add s && git -c user.name=T -c user.email=t@e "
       "commit -qm s && cd ../repo && git -c protocol.file.allow=always submodule add -q ../src 'deps/the dep' && "
       "git -c user.name=T -c user.email=t@e commit -qm sub");
    const fs::path dot_git = repo() / "deps" / "the dep" / ".git";
    const std::string line = sh(repo(), "cat 'deps/the dep/.git'");
    EXPECT_EQ(found(repo()), "");
    // Padded with line ends, which git reads past.
    for (const auto& [size, expected] : std::vector<std::pair<std::size_t, std::string>>{
             {std::size_t{1} << 20, ""},
             {(std::size_t{1} << 20) + 1, "repo/deps/the dep/.git: too large to be a .git file"}}) {
        SCOPED_TRACE(size);
        write_file(dot_git, line + std::string(size - line.size(), '\n'));
        EXPECT_EQ(found(repo()), expected);
        EXPECT_EQ(found(repo() / "sub"), expected);
        const auto git = run_shell(repo(), "git status --porcelain");
        EXPECT_EQ(git.status == 0, expected.empty()) << git.out;
    }
}

// git reads the null device as an empty file; any other device it must not be handed.
TEST_F(UnreadableGitFiles, TheNullDeviceIsAnEmptyFile) {
    struct Case {
        const char* config;  // the repository's configuration, added
        const char* link;    // a file made a link to the device, relative to the test's folder
        const char* device;
        const char* found;
    };
    const Case cases[] = {
        {"[core]\n\texcludesFile = /dev/null\n", nullptr, nullptr, ""},
        {"[core]\n\tattributesFile = /dev/null\n", nullptr, nullptr, ""},
        {"[core]\n\texcludesFile = /dev/zero\n", nullptr, nullptr, "/dev/zero: a character device"},
        {"[core]\n\tattributesFile = /dev/full\n", nullptr, nullptr, "/dev/full: a character device"},
        {nullptr, "repo/.git/info/exclude", "/dev/null", ""},
        {nullptr, "home/.config/git/ignore", "/dev/null", ""},
        {nullptr, "repo/sub/.gitignore", "/dev/null", ""},
        {nullptr, "repo/sub/.gitignore", "/dev/zero", "repo/sub/.gitignore: a character device"},
    };
    const fs::path config = repo() / ".git" / "config";
    const std::string kept = slurp(config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config ? c.config : c.link);
        if (c.config) write_file(config, kept + c.config);
        fs::path linked;
        if (c.link) {
            linked = dir_ / c.link;
            fs::create_directories(linked.parent_path());
            fs::remove(linked);
            fs::create_symlink(c.device, linked);
        }
        const auto bad = find_unreadable_git_file(repo() / "sub" / "deeper", env());
        std::string answer;
        if (bad) {
            const bool device = bad->path.string().starts_with("/dev/");
            answer = (device ? bad->path : bad->path.lexically_relative(dir_.path())).string() + ": " + bad->reason;
        }
        EXPECT_EQ(answer, c.found);
        write_file(config, kept);
        if (c.link) fs::remove(linked);
    }
    EXPECT_EQ(found(repo()), "");
}

TEST_F(UnreadableGitFiles, ALinkedWorktreeReadsItsOwnFolderAndTheCommonOne) {
    sh(repo(), "git worktree add -q ../wt -b wt");
    const auto layout = find_git_layout(dir_ / "wt");
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->top, dir_ / "wt");
    EXPECT_EQ(layout->gitdir, repo() / ".git" / "worktrees" / "wt");
    EXPECT_EQ(layout->common_dir, repo() / ".git");
    for (const std::string place : {"repo/.git/worktrees/wt/HEAD", "repo/.git/worktrees/wt/gitdir", "repo/.git/config",
                                    "repo/.git/refs/heads/main", "repo/.git/worktrees/wt/logs/HEAD",
                                    "repo/.git/logs/refs/heads/wt", "repo/.git/worktrees/wt/index.lock"}) {
        SCOPED_TRACE(place);
        const fs::path p = dir_ / place;
        const bool existed = fs::exists(p);
        if (existed) fs::rename(p, p.string() + ".saved");
        fifo(p);
        EXPECT_EQ(found(dir_ / "wt"), place + ": a named pipe");
        fs::remove(p);
        if (existed) fs::rename(p.string() + ".saved", p);
    }
    EXPECT_EQ(found(dir_ / "wt"), "");
    // The main work tree's reflogs are not the worktree's commit's to write.
    const fs::path main_log = repo() / ".git" / "logs" / "HEAD";
    fs::rename(main_log, main_log.string() + ".saved");
    fifo(main_log);
    EXPECT_EQ(found(dir_ / "wt"), "");
    EXPECT_EQ(found(repo()), "repo/.git/logs/HEAD: a named pipe");
    fs::remove(main_log);
    fs::rename(main_log.string() + ".saved", main_log);
    // A ".git" file that names nothing git would take is passed over, as git passes it over.
    write_file(dir_ / "wt" / ".git", "not a pointer\n");
    EXPECT_FALSE(find_git_layout(dir_ / "wt"));
}

// A clone sharing another repository's objects reads that repository's object folder, and the
// folders its alternates file names in turn: each one's alternates file and packs.
TEST_F(UnreadableGitFiles, TheChainOfAlternateObjectFolders) {
    sh(dir_.path(),
       "git clone -q --shared repo shared && mkdir -p far/objects/info far/objects/pack && "
       "git -C repo repack -qad");
    // repo's objects name far's, from a relative line among a comment and a blank one.
    write_file(repo() / ".git" / "objects" / "info" / "alternates", "# kept\n\n../../../far/objects\r\n");
    write_file(dir_ / "far" / "objects" / "info" / "alternates", "");
    write_file(dir_ / "far" / "objects" / "pack" / "pack-1.idx", "");
    const fs::path shared = dir_ / "shared";
    EXPECT_EQ(found(shared), "");
    const std::string pack = sh(repo(), "ls .git/objects/pack/*.pack | tr -d '\\n'");
    const char* places[] = {
        "repo/.git/objects/info/alternates",
        "far/objects/info/alternates",
        "far/objects/pack/pack-1.idx",
    };
    for (const std::string place : places) {
        SCOPED_TRACE(place);
        const fs::path p = dir_ / place;
        const fs::path saved = p.string() + ".saved";
        fs::rename(p, saved);
        fifo(p);
        EXPECT_EQ(found(shared), place + ": a named pipe");
        fs::remove(p);
        fs::rename(saved, p);
    }
    const fs::path repo_pack = repo() / pack;
    fs::rename(repo_pack, repo_pack.string() + ".saved");
    fifo(repo_pack);
    EXPECT_EQ(found(shared), "repo/" + pack + ": a named pipe");
    fs::remove(repo_pack);
    fs::rename(repo_pack.string() + ".saved", repo_pack);
    EXPECT_EQ(found(shared), "");
}

// An alternates file that names its own folder again and again, or a cycle of folders, costs one
// look at each folder, as git links each once; what is read of one is bounded, comment lines
// too. Each look runs in a child process, so a look that would go on for hours is stopped.
TEST_F(UnreadableGitFiles, AnAlternatesFileThatRepeatsItselfCostsOneLookPerFolder) {
    const fs::path alternates = repo() / ".git" / "objects" / "info" / "alternates";
    fs::create_directories(dir_ / "far" / "objects" / "pack");
    std::string twelve_dots;
    for (int i = 0; i < 12; ++i) twelve_dots += ".\n";
    // The same folders spelt many ways, and far's objects naming repo's back.
    const std::string spellings = twelve_dots + "./\n../objects\n../../.git/objects/\n" +
                                  (dir_ / "far" / "objects").string() + "\n../../../far/objects\n";
    write_file(dir_ / "far" / "objects" / "info" / "alternates",
               twelve_dots + (repo() / ".git" / "objects").string() + "\n../objects\n");
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string found;
    };
    const Case cases[] = {
        {"twelve lines naming its own folder", [&] { write_file(alternates, twelve_dots); }, ""},
        {"its own folder and a cycle through another, spelt many ways", [&] { write_file(alternates, spellings); }, ""},
        {"the same, a pack of the other folder a named pipe",
         [&] {
             write_file(alternates, spellings);
             fifo(dir_ / "far" / "objects" / "pack" / "pack-1.idx");
         },
         "far/objects/pack/pack-1.idx: a named pipe"},
        {"its own folder and 90 MB of comment lines",
         [&] {
             std::string text = ".\n";
             const std::string comment = "# " + std::string(97, '-') + "\n";
             text.reserve(90u << 20);
             while (text.size() + comment.size() <= (90u << 20)) text += comment;
             write_file(alternates, text);
         },
         "repo/.git/objects/info/alternates: larger than 1 MB"},
    };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' allocator holds freed blocks back (the 90 MB text just written among them),
    // and the forked child's peak counts what it shares with this process.
    constexpr long peak_bound_kib = 256 << 10;
#else
    constexpr long peak_bound_kib = 128 << 10;
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const auto look = found_in_child(repo(), std::chrono::seconds(30));
        EXPECT_EQ(look.found, c.found);
        // git reads such a repository in a fraction of a second, holding each file once.
        EXPECT_LT(look.took, std::chrono::seconds(5));
        EXPECT_LT(look.peak_kib, peak_bound_kib) << "KiB at the peak";
        fs::remove(dir_ / "far" / "objects" / "pack" / "pack-1.idx");
    }
    // Once nobody waits for the answer, the folders not yet looked at are not taken as sound.
    write_file(alternates, spellings);
    {
        const StillWantedScope unwanted([] { return false; });
        EXPECT_EQ(found(repo()), "repo/.git/objects: not looked at: nobody waits for the answer");
    }
    // Up to the bound, such a file is read.
    write_file(alternates, ".\n" + std::string(kAlternatesFileLimit - 2, '#'));
    EXPECT_EQ(found(repo()), "");
}

TEST_F(UnreadableGitFiles, TheReflogsOfEachRefHeadLeadsTo) {
    // HEAD -> refs/heads/alias -> refs/heads/topic/x: a commit moves topic/x.
    write_file(repo() / ".git" / "refs" / "heads" / "alias", "ref: refs/heads/topic/x\n");
    write_file(repo() / ".git" / "HEAD", "ref: refs/heads/alias\n");
    fifo(repo() / ".git" / "logs" / "refs" / "heads" / "topic" / "x");
    EXPECT_EQ(found(repo()), "repo/.git/logs/refs/heads/topic/x: a named pipe");
    // A name that would leave git's folders is not followed.
    write_file(repo() / ".git" / "refs" / "heads" / "alias", "ref: ../../logs/refs/heads/topic/x\n");
    EXPECT_EQ(found(repo()), "");
}

// Far more loose refs than any walk with a bound looks at, the pipe in a folder walked last.
TEST_F(UnreadableGitFiles, APipeAmongAHundredThousandLooseRefs) {
    const fs::path many = repo() / ".git" / "refs" / "tags" / "many";
    fs::create_directories(many / "z");
    const std::string line = sh(repo(), "git rev-parse HEAD");
    for (int i = 0; i <= 100000; ++i) {
        const std::string name = (many / ("t" + std::to_string(i))).string();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(fd);
    }
    EXPECT_EQ(found(repo()), "");
    fifo(many / "z" / "pipe");
    EXPECT_EQ(found(repo()), "repo/.git/refs/tags/many/z/pipe: a named pipe");
    fs::remove(many / "z" / "pipe");
    EXPECT_EQ(found(repo()), "");
}

TEST(GitReadFilesError, NamesTheFileFromTheWorkspace) {
    EXPECT_EQ(unreadable_git_file_error({"/w/.git/logs/HEAD", "a named pipe", true}, "/w").message(),
              ".git/logs/HEAD is a named pipe; git cannot write to it");
    EXPECT_EQ(unreadable_git_file_error({"/w/sub/.gitignore", "a named pipe"}, "/w").message(),
              "sub/.gitignore is a named pipe; git cannot read it");
    EXPECT_EQ(unreadable_git_file_error({"/home/u/.gitconfig", "a socket"}, "/w").message(),
              "/home/u/.gitconfig is a socket; git cannot read it");
    EXPECT_EQ(unreadable_git_file_error({"/w/x", "a socket"}, "/w").kind(), ErrorKind::Conflict);
}

}  // namespace
}  // namespace lurvik::fs_ops
