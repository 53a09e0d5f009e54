// Output throughput of a terminal session end to end: the daemon served on 127.0.0.1 in
// this process, one WebSocket client reading binary output frames as fast as it can.
// Usage: lurvik_terminal_ws_throughput [MiB, default 256] [rounds, default 3]
//
// The in-process figures (baseline reader, viewers) come from lurvik_terminal_throughput.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "review/review_store.h"
#include "server/testing/test_daemon.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace http = boost::beast::http;
using nlohmann::json;

struct Run {
    double seconds = 0;
    std::uint64_t bytes = 0;  // 'a' bytes received
};

// Runs one terminal over its whole life: created by HTTP, driven and read over the WebSocket, then
// deleted, so that finished terminals do not pile up in the daemon between rounds.
Run run_once(lurvik::testing::TestDaemon& server, const std::string& workspace_id, std::size_t mib) {
    auto created = lurvik::testing::http_request(
        server.port(), http::verb::post, "/api/v1/workspaces/" + workspace_id + "/terminals",
        {{"Authorization", "Bearer " + server.token()}, {"Content-Type", "application/json"}}, "{}");
    if (created.status != 200) {
        std::fprintf(stderr, "create failed: %s\n", created.body.c_str());
        std::exit(1);
    }
    const std::string id = json::parse(created.body)["id"];
    lurvik::testing::WsClient client(server.port(), "/api/v1/terminals/" + id + "/ws?token=" + server.token(), 60000);
    // Binary frames that arrive before the first text frame are dropped here and so stay out of
    // the count.
    while (!client.read_view().text) {}  // up to the first Meta
    Run run;
    // The clock covers sending the command and starting its shell, but not creating the terminal
    // or connecting.
    const auto start = Clock::now();
    // exec makes the terminal end with the pipeline, which brings the Exit message that the loop
    // below waits for.
    client.send_binary("exec sh -c \"head -c " + std::to_string(mib) + "M /dev/zero | tr '\\0' a\"\n");
    for (;;) {
        const auto frame = client.read_view();
        if (frame.text) {
            if (json::parse(frame.bytes)["type"] == "Exit") break;
            continue;
        }
        // Counting the letter instead of the frame length keeps prompt and control bytes out of
        // the figure. The typed command has two of its own, in "head" and as the last argument, so
        // its echo can add a couple to the 268435456 expected for 256 MiB.
        run.bytes += static_cast<std::uint64_t>(std::count(frame.bytes.begin(), frame.bytes.end(), 'a'));
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The time is already taken, so closing and deleting do not weigh on the rate.
    client.close();
    (void)lurvik::testing::http_request(server.port(), http::verb::delete_, "/api/v1/terminals/" + id,
                                        {{"Authorization", "Bearer " + server.token()}});
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("PS1", "$ ", 1);
    // The process id keeps the data of two benches running at once apart.
    const auto dir = std::filesystem::temp_directory_path() / ("lurvik-ws-bench-" + std::to_string(::getpid()));
    double best = 0;
    std::vector<double> rates;
    {
        // This inner block destroys the server before its data folder is removed below.
        lurvik::testing::TestDaemonOptions options;
        options.data_dir = dir / "data";
        options.assembled = true;
        options.served = true;
        lurvik::testing::TestDaemon server(std::move(options));
        // Terminals are created under a workspace, so one must exist before the first round; all
        // rounds share it.
        auto workspace = server.state.review_store->upsert_workspace(std::filesystem::temp_directory_path());
        if (!workspace) {
            std::fprintf(stderr, "workspace: %s\n", workspace.error().message().c_str());
            return 1;
        }
        std::printf("terminal WebSocket throughput, %zu MiB of 'a' per run, %d rounds (MB = 10^6 bytes)\n", mib,
                    rounds);
        const std::uint64_t target = static_cast<std::uint64_t>(mib) << 20;
        for (int r = 0; r < rounds; ++r) {
            auto run = run_once(server, workspace->id, mib);
            // Uses the bytes that arrived, not the target, so dropped output lowers the rate.
            double rate = static_cast<double>(run.bytes) / 1e6 / run.seconds;
            rates.push_back(rate);
            best = std::max(best, rate);
            // The percentage shows how much got through: 201326592 of 268435456 bytes prints as
            // 75.0%.
            std::printf("  round %d: %8.0f MB/s, %.1f%% of the output received\n", r + 1, rate,
                        100.0 * static_cast<double>(run.bytes) / static_cast<double>(target));
        }
    }
    std::sort(rates.begin(), rates.end());
    // For an even number of rounds the median is the upper of the two middle rates.
    std::printf("  median %8.0f MB/s, best %8.0f MB/s\n", rates[rates.size() / 2], best);
    // With an error code, a failed removal does not throw and the bench still ends normally.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
