// Latency of the agent bridge: p50 and p99 of ping, tools/list, listing 1,000 review notes
// and a search on a 10,000-file repository, straight over HTTP (one connection per
// message, as the bridge does) and through `lurvik-daemon --mcp`, in one run; then the
// bridge's cost per message (bridge minus HTTP).
//
//   lurvik_mcp_bench [--daemon-exe PATH] [--data-dir DIR]
//
// --data-dir names the data directory of a running daemon (its daemon.json and
// auth.token). Without it the endpoint runs inside this program over in-memory engines,
// so the figures are those of the protocol layer and the transport; its search answers
// without reading files. The repository, its workspace and the notes are made through
// the tools themselves, so both set-ups see the same work.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/text_utf8.h"
#include "main/mcp_bridge.h"
#include "mcp/mcp.h"
#include "mcp/testing/mcp_test_support.h"

namespace {

using lurvik::mcp::DaemonEndpoint;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kFiles = 10000;
constexpr int kNotes = 1000;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "lurvik_mcp_bench: %s\n", message.c_str());
    std::exit(1);
}

// A repository of kFiles small text files, one in a hundred holding "needle", committed.
void make_repository(const fs::path& repo) {
    // Files are spread over 100 folders of 100: file 1234 becomes src/d012/f01234.txt. Each has 20
    // numbered lines, and those whose number divides by 100 get a 21st with the search word, 100
    // files in total.
    for (int i = 0; i < kFiles; ++i) {
        const auto dir = repo / "src" / fmt::format("d{:03}", i / 100);
        fs::create_directories(dir);
        std::ofstream out(dir / fmt::format("f{:05}.txt", i));
        for (int line = 0; line < 20; ++line) out << "line " << line << " of file " << i << '\n';
        if (i % 100 == 0) out << "a needle in file " << i << '\n';
    }
    // The user's and the system's git settings are shut out, so signing or hooks configured there
    // cannot change or stop the commit. The identity comes from the environment because no
    // configuration supplies one.
    const std::string git = "cd '" + repo.string() +
                            "' && env GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=b "
                            "GIT_AUTHOR_EMAIL=b@e GIT_COMMITTER_NAME=b GIT_COMMITTER_EMAIL=b@e sh -c "
                            "'git init -q -b main && git add -A && git commit -q -m files' >/dev/null 2>&1";
    if (std::system(git.c_str()) != 0) die("could not create the benchmark repository");
}

// `lurvik-daemon --mcp` with its standard input and output on pipes.
class Bridge {
public:
    Bridge(const fs::path& exe, const fs::path& data_dir) {
        int in[2], out[2];
        // The close-on-exec flag keeps these descriptors out of the started program. The copies
        // that dup2 makes on 0 and 1 do not carry the flag, so they survive the exec.
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) die("pipe failed");
        // If the exec fails, the child exits with 127 and its pipe ends close. The parent notices
        // this on its next exchange, not here.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close_range(3, ~0U, 0);
            ::execl(exe.c_str(), exe.c_str(), "--mcp", "--data-dir", data_dir.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    // Closing the input comes before the wait: the bridge sees end of input and can finish,
    // whereas waiting first could block for good.
    ~Bridge() {
        ::close(in_);
        ::close(out_);
        ::waitpid(pid_, nullptr, 0);
    }
    // Sends one message and waits for one line in return, so requests go strictly one at a time.
    // The message must hold no newline, as a newline ends it, and it must be one that gets a
    // reply.
    std::string exchange(const std::string& line) {
        const std::string text = line + "\n";
        // A partial write counts as failure too, since the rest of the message is not sent again.
        if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) die("bridge input closed");
        for (;;) {
            // The buffer is searched before reading, because one read may bring more than a line.
            // Whatever follows the newline stays for the next call.
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string reply = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return reply;
            }
            // The 60 seconds limit each wait for data, not the whole reply: a long reply in
            // several chunks gets a fresh limit per chunk.
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) die("no reply from the bridge");
            char buf[65536];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            // Zero is end of file, meaning the bridge closed its output; a negative value is a
            // read error.
            if (n <= 0) die("the bridge ended");
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

// One message to time. The same body goes over HTTP and through the bridge, so it must fit on one
// line.
struct Case {
    std::string name;
    std::string body;
    int iterations;
};

struct Figures {
    double p50_ms, p99_ms;
};

// Runs `once` one extra time before the clock starts, then times each call separately.
// `iterations` must be at least 1, because the percentiles index into the samples.
Figures measure(int iterations, const std::function<void()>& once) {
    once();  // warm-up
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(iterations));
    for (int i = 0; i < iterations; ++i) {
        const auto start = Clock::now();
        once();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // The rank is cut down to a whole index and held below the size. For 50 samples p50 is index
    // 25 and p99 is index 49, so there p99 is simply the slowest call.
    auto at = [&](double q) {
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    };
    return {at(0.50), at(0.99)};
}

// Set-up helper whose calls are not timed. A tool's answer is JSON text inside the JSON-RPC
// result, hence the two parses: first the envelope, then the text of its first content item. A
// failure at either level ends the program.
json call_tool(const DaemonEndpoint& endpoint, const std::string& token, const std::string& name, json args) {
    const json request = {{"id", 1},
                          {"jsonrpc", "2.0"},
                          {"method", "tools/call"},
                          {"params", {{"name", name}, {"arguments", std::move(args)}}}};
    auto reply = lurvik::post_http_mcp(endpoint, token, request.dump(), lurvik::any_peer);
    if (!reply || reply->status != 200) die("tool call failed: " + name);
    const json result = json::parse(reply->body)["result"];
    // A tool that fails can still come back with HTTP status 200; the flag in the result tells,
    // and the text then holds the error message.
    if (result["isError"] == true) die(name + ": " + result["content"][0]["text"].get<std::string>());
    return json::parse(result["content"][0]["text"].get<std::string>());
}

}  // namespace

int main(int argc, char** argv) {
    // The default looks for a sibling folder of the one holding this program:
    // build/bench/lurvik_mcp_bench leads to build/daemon/lurvik-daemon.
    fs::path exe = fs::canonical("/proc/self/exe").parent_path().parent_path() / "daemon" / "lurvik-daemon";
    std::optional<fs::path> daemon_data_dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--daemon-exe") exe = argv[i + 1];
        else if (flag == "--data-dir") daemon_data_dir = argv[i + 1];
        else die("unknown option " + flag);
    }

    lurvik::testing::TempDir scratch;
    // Declared before the server, whose handler refers to it, so it is destroyed after the server.
    // The scratch folder, declared earlier still, goes last.
    lurvik::testing::FakeAgentServices services;
    std::optional<lurvik::testing::FakeHttpServer> server;
    fs::path data_dir;
    std::string token;
    if (daemon_data_dir) {
        data_dir = *daemon_data_dir;
        // Trimming matters because a token file may end in a newline, which must not get into the
        // token that is sent.
        token = std::string(lurvik::trim_white_space(lurvik::testing::slurp(data_dir / "auth.token")));
    } else {
        data_dir = scratch.path() / "data";
        fs::create_directories(data_dir);
        token = std::string(64, 'b');
        std::ofstream(data_dir / "auth.token") << token << '\n';
        fs::permissions(data_dir / "auth.token", fs::perms::owner_read | fs::perms::owner_write);
        // Plays the daemon's part. The health path gets a fixed answer for the probe below; for
        // other requests the body starts 4 characters after the start of the blank-line mark. A
        // message without a reply, such as a notification, is answered with 202 and no body.
        server.emplace([&](const std::string& raw) -> std::optional<std::string> {
            if (raw.starts_with("GET /api/v1/health ")) return std::string("HTTP/1.0 200 OK\r\n\r\n{}");
            auto reply = lurvik::mcp::handle_mcp_jsonrpc(services, json::parse(raw.substr(raw.find("\r\n\r\n") + 4)));
            if (!reply) return std::string("HTTP/1.1 202 Accepted\r\ncontent-length: 0\r\n\r\n");
            const std::string body = lurvik::mcp::serialize_compact(*reply);
            return fmt::format("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: {}\r\n\r\n{}",
                               body.size(), body);
        });
        // Written only now because the port is known once the server exists. The temporary stream
        // closes at the end of the statement, so the file is complete before it is read below.
        std::ofstream(data_dir / "daemon.json") << R"({"bind":"127.0.0.1","port":)" << server->port() << "}";
    }
    const DaemonEndpoint endpoint = lurvik::mcp::read_daemon_endpoint(data_dir, "127.0.0.1", 7420);
    // Checked before the repository is built, so a daemon that is not running shows up before
    // 10,000 files are written.
    if (!lurvik::probe_health(endpoint.bind, endpoint.port)) die("no daemon answers at " + endpoint.bind);

    const fs::path repo = scratch.path() / "repo";
    make_repository(repo);
    const json workspace =
        call_tool(endpoint, token, "lurvik_open_workspace", {{"root_path", repo.string()}, {"switch_ui", false}});
    const std::string ws = workspace["id"];
    for (int i = 0; i < kNotes; ++i) {
        call_tool(endpoint, token, "lurvik_add_review_note",
                  {{"workspace_id", ws},
                   {"file_path", fmt::format("src/d{:03}/f{:05}.txt", i % 100, i)},
                   {"line_number", 1 + i % 20},
                   {"body", fmt::format("note {} about this line", i)}});
    }

    // dump() without an indent gives a single line, which the bridge needs, as a newline ends its
    // message.
    auto tool_request = [](const std::string& name, const json& args) {
        return json{
            {"id", 1}, {"jsonrpc", "2.0"}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", args}}}}
            .dump();
    };
    // Heavier messages get fewer rounds to keep the run short. The limit of 1,000 results lies
    // above the 100 matching lines in the repository, so it does not cut the search.
    const std::vector<Case> cases = {
        {"ping", R"({"id":1,"jsonrpc":"2.0","method":"ping"})", 1000},
        {"tools/list", R"({"id":1,"jsonrpc":"2.0","method":"tools/list"})", 500},
        {"list 1000 notes", tool_request("lurvik_list_review_notes", {{"workspace_id", ws}, {"status", "All"}}), 100},
        {"search 10000 files",
         tool_request("lurvik_search", {{"workspace_id", ws}, {"query", "needle"}, {"max_results", 1000}}), 50},
    };

    std::printf("agent bridge latency (%s)\n",
                daemon_data_dir ? "running daemon" : "in-process endpoint, in-memory engines");
    std::printf("%-20s %8s %10s %10s %12s %12s %14s\n", "message", "n", "http p50", "http p99", "bridge p50",
                "bridge p99", "overhead p50");
    // Started after the data folder is filled, as it is pointed there. Being declared last among
    // these helpers, it is shut down before the in-process server goes away.
    Bridge bridge(exe, data_dir);
    // This untimed ping waits until the new process is up, so its start does not count in the
    // first case.
    if (bridge.exchange(R"({"id":0,"jsonrpc":"2.0","method":"ping"})").find("\"result\"") == std::string::npos)
        die("the bridge does not answer");
    for (const auto& c : cases) {
        const Figures http = measure(c.iterations, [&] {
            auto reply = lurvik::post_http_mcp(endpoint, token, c.body, lurvik::any_peer);
            if (!reply || reply->status != 200) die("HTTP exchange failed for " + c.name);
        });
        // The same body, now through the pipe to one bridge process that lives across the cases.
        // Only an empty reply is refused here; the content is not checked.
        const Figures bridged = measure(c.iterations, [&] {
            if (bridge.exchange(c.body).empty()) die("empty bridge reply for " + c.name);
        });
        // The last column is the difference of the two medians, not the median of paired
        // differences: 0.9 ms through the bridge and 0.4 ms over HTTP give 0.5 ms.
        std::printf("%-20s %8d %8.3fms %8.3fms %10.3fms %10.3fms %12.3fms\n", c.name.c_str(), c.iterations, http.p50_ms,
                    http.p99_ms, bridged.p50_ms, bridged.p99_ms, bridged.p50_ms - http.p50_ms);
    }
    return 0;
}
