// Staging one hunk of a large change in a large repository: the engine's hunk action, the same
// through the hunk-action route of a daemon served on 127.0.0.1, and `git apply --cached` of
// the same patch (a process, as a user would run it). The route is timed twice: right after an
// outside `git` command rewrote the index (the daemon's kept index must be read again), and
// after the daemon's own unstage (its kept index is current).
// Usage: lurvik_stage_hunk_bench [files, default 100000] [changed lines, default 10000] [rounds, default 7]
//
// The repository is generated with git fast-import in a temporary folder and removed after.

#include <sys/wait.h>
#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "git_ops/index/staging.h"
#include "review/review_store.h"
#include "server/testing/test_daemon.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int run(const fs::path& dir, const std::string& cmd) {
    const std::string full = "cd '" + dir.string() + "' && " + cmd;
    const int st = std::system(full.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string capture(const fs::path& dir, const std::string& cmd) {
    const std::string full = "cd '" + dir.string() + "' && " + cmd;
    FILE* p = ::popen(full.c_str(), "r");
    std::string out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// A commit with `files` small files in 1,000-file folders and one big file of 2 * `lines` lines.
void generate(const fs::path& repo, int files, int lines) {
    run(repo.parent_path(), "git init -q -b main '" + repo.string() + "'");
    FILE* fi = ::popen(("cd '" + repo.string() + "' && git fast-import --quiet").c_str(), "w");
    std::fprintf(fi, "commit refs/heads/main\ncommitter Bench <b@e> 1600000000 +0000\ndata 4\nbase\n");
    for (int i = 0; i < files; ++i) {
        const std::string body = "file " + std::to_string(i) + "\nsecond line\n";
        std::fprintf(fi, "M 100644 inline d%03d/f%06d.txt\ndata %zu\n%s\n", i / 1000, i, body.size(), body.c_str());
    }
    std::string big;
    for (int i = 0; i < 2 * lines; ++i) big += "big line " + std::to_string(i) + "\n";
    std::fprintf(fi, "M 100644 inline big.txt\ndata %zu\n%s\n", big.size(), big.c_str());
    ::pclose(fi);
    run(repo, "git reset -q --hard main");
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;

    char tmpl[] = "/tmp/lurvik-stage-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const fs::path dir = tmpl;
    const fs::path repo = dir / "repo";
    const auto t0 = Clock::now();
    generate(repo, files, lines);
    std::printf("repository: %d files + big.txt (%d lines), built in %.1f s\n", files, 2 * lines,
                std::chrono::duration<double>(Clock::now() - t0).count());
    std::fflush(stdout);

    // Change `lines` consecutive lines in the middle: one hunk.
    {
        std::ofstream out(repo / "big.txt", std::ios::trunc);
        for (int i = 0; i < 2 * lines; ++i) {
            if (i >= lines / 2 && i < lines / 2 + lines) out << "changed line " << i << "\n";
            else out << "big line " << i << "\n";
        }
    }
    const std::string patch = capture(repo, "git diff --no-color --no-ext-diff -U3 big.txt");
    std::ofstream(dir / "hunk.patch") << patch;
    run(repo, "git status -s > /dev/null");  // refresh the index stat data once for both sides

    const lurvik::proto::git::HunkActionReq req{"big.txt", patch, lurvik::proto::git::HunkActionKind::Stage};

    auto options = lurvik::testing::served();
    options.data_dir = dir / "data";
    lurvik::testing::TestDaemon server(std::move(options));
    auto workspace = server.store().upsert_workspace(fs::canonical(repo));
    if (!workspace) return 1;
    const std::string target = "/api/v1/workspaces/" + workspace->id + "/git/hunk-action";
    const std::string body = nlohmann::json{{"path", "big.txt"}, {"hunk_patch", patch}, {"action", "Stage"}}.dump();
    const std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + server.token()},
                                                                   {"Content-Type", "application/json"}};

    const std::string unstage_body =
        nlohmann::json{{"path", "big.txt"}, {"hunk_patch", patch}, {"action", "Unstage"}}.dump();
    auto load = [] {
        double avg[3] = {0, 0, 0};
        ::getloadavg(avg, 3);
        return avg[0];
    };
    const double load_before = load();

    lurvik::SystemProcessRunner processes;
    lurvik::testing::DiscardingTrash trash;
    std::vector<double> engine_ms, read_ms, route_ms, kept_ms, git_ms;
    // The engine on a repository opened for the call, and libgit2 reading the index alone.
    for (int r = 0; r < rounds; ++r) {
        run(repo, "git reset -q -- big.txt");
        auto s = Clock::now();
        auto resp = lurvik::apply_hunk_action(repo, req, processes, trash);
        engine_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
        if (!resp) {
            std::fprintf(stderr, "engine failed: %s\n", resp.error().message().c_str());
            return 1;
        }
        if (r == 0 && run(repo, "git diff --quiet -- big.txt") != 0) {
            std::fprintf(stderr, "engine left big.txt partly unstaged\n");
            return 1;
        }
        git_index* index = nullptr;
        s = Clock::now();
        if (git_index_open(&index, (repo / ".git" / "index").c_str()) != 0) return 1;
        read_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
        git_index_free(index);
    }
    // The daemon's route, which keeps its index between calls, beside git.
    for (int r = 0; r < rounds; ++r) {
        run(repo, "git reset -q -- big.txt");
        auto s = Clock::now();
        auto reply =
            lurvik::testing::http_request(server.port(), boost::beast::http::verb::post, target, headers, body);
        route_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
        if (reply.status != 200 || (r == 0 && run(repo, "git diff --quiet -- big.txt") != 0)) {
            std::fprintf(stderr, "route failed: %u %s\n", reply.status, reply.body.c_str());
            return 1;
        }
        run(repo, "git reset -q -- big.txt");
        s = Clock::now();
        if (run(repo, "git apply --cached ../hunk.patch") != 0) return 1;
        git_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());

        // The daemon's own unstage, then its stage with no outside write between.
        auto undone =
            lurvik::testing::http_request(server.port(), boost::beast::http::verb::post, target, headers, unstage_body);
        if (undone.status != 200 || run(repo, "git diff --cached --quiet -- big.txt") != 0) {
            std::fprintf(stderr, "route unstage failed: %u %s\n", undone.status, undone.body.c_str());
            return 1;
        }
        s = Clock::now();
        reply = lurvik::testing::http_request(server.port(), boost::beast::http::verb::post, target, headers, body);
        kept_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
        if (reply.status != 200) {
            std::fprintf(stderr, "route failed: %u %s\n", reply.status, reply.body.c_str());
            return 1;
        }
    }
    const double rd = median(read_ms);
    const double e = median(engine_ms), rt = median(route_ms), k = median(kept_ms), g = median(git_ms);
    std::printf("stage one hunk of %d changed lines, median of %d rounds (load %.1f before, %.1f after):\n", lines,
                rounds, load_before, load());
    std::printf("  engine apply_hunk_action, fresh repository   %8.1f ms\n", e);
    std::printf("  libgit2 reading the index alone              %8.1f ms\n", rd);
    std::printf("  POST hunk-action after an outside git write  %8.1f ms\n", rt);
    std::printf("  POST hunk-action after the daemon's unstage  %8.1f ms\n", k);
    std::printf("  git apply --cached                           %8.1f ms\n", g);
    std::printf("  ratio engine / git                           %8.2f\n", e / g);
    std::printf("  ratio route after outside write / git       %8.2f\n", rt / g);
    std::printf("  ratio route after own unstage / git         %8.2f\n", k / g);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
