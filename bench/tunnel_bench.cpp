// Loopback tunnel against a direct connection, both on 127.0.0.1:
//   - throughput of one stream, client to server (a request body) and server to client
//     (a long answer or an event stream), MiB/s, median of the rounds;
//   - request latency on one kept-alive connection (a 40-byte request, a 160-byte answer),
//     and with a new connection per request, microseconds at p50 and p99.
// Each figure is printed beside its direct peer with the ratio tunnel / direct.
//
//   build/bench/lurvik_tunnel_bench [MiB per round] [rounds]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "remote/remote_tunnels.h"
#include "supervision/testing/socket_test_support.h"

using namespace lurvik::desktop;
using lurvik::desktop::testing::Connection;
using lurvik::desktop::testing::ScriptedServer;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kRequest = "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n";
// The head comes to 40 bytes and the body to 100, so the whole answer is 140. Clients compare
// against kAnswer.size(), so the text can change without touching them.
const std::string kAnswer = [] {
    std::string body(160 - 60, 'a');
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", body.size()) + body;
}();

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Takes the element at floor(p * n) of the sorted copy: for 1000 samples p50 is index 500 and p99
// index 990. The clamp keeps p = 1 on the last element. The vector must not be empty.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Sends `bytes` in 64 KiB writes, then waits for the server's one-byte receipt.
double upload_mib_s(std::uint16_t port, std::size_t bytes) {
    auto c = Connection::to(port);
    std::string chunk(64 << 10, 'x');
    auto start = Clock::now();
    // Whole chunks are sent, so bytes should be a multiple of 64 KiB. main passes whole MiB: 512
    // MiB makes 8192 writes.
    for (std::size_t sent = 0; sent < bytes; sent += chunk.size()) c->send(chunk);
    // Ends the request body. The sink reads until the end of the stream before it answers, so
    // without this the receipt would not come.
    c->shutdown_send();
    // Waiting for the receipt makes the time cover delivery to the server, not just the hand-over
    // to local socket buffers. A run without it aborts instead of printing a wrong figure.
    if (c->receive(1, std::chrono::seconds(60)).size() != 1) std::abort();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(bytes) / (1 << 20) / seconds;
}

double download_mib_s(std::uint16_t port, std::size_t bytes) {
    auto c = Connection::to(port);
    auto start = Clock::now();
    c->send(std::to_string(bytes) + "\n");
    std::size_t got = 0;
    for (;;) {
        auto some = c->receive_some(256 << 10, std::chrono::seconds(60));
        // An empty read is taken as the end of the stream. The check after the loop turns an early
        // end into an abort.
        if (some.empty()) break;
        got += some.size();
    }
    if (got != bytes) std::abort();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(bytes) / (1 << 20) / seconds;
}

// Sends one request at a time and waits for the full answer, so each sample is a single round
// trip. Connecting happens before the first sample.
std::vector<double> kept_alive_us(std::uint16_t port, int requests) {
    auto c = Connection::to(port);
    std::vector<double> out;
    for (int i = 0; i < requests; ++i) {
        auto start = Clock::now();
        c->send(kRequest);
        if (c->receive(kAnswer.size()).size() != kAnswer.size()) std::abort();
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return out;
}

std::vector<double> connection_per_request_us(std::uint16_t port, int requests) {
    std::vector<double> out;
    for (int i = 0; i < requests; ++i) {
        auto start = Clock::now();
        // Connecting is inside the timed span on purpose: this is the cost being compared with the
        // kept-alive case.
        auto c = Connection::to(port);
        c->send(kRequest);
        // receive_all reads to the end of the connection, so the port must belong to a server that
        // closes after answering, as closing_responder does. responder keeps the connection open
        // for more requests and does not fit here.
        if (c->receive_all().size() != kAnswer.size()) std::abort();
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return out;
}

// The ratio reads differently by row: 0.75 means three quarters of the direct throughput, but for
// latency a value below 1 means the tunnel was faster.
void row(const std::string& name, double direct, double tunnel, const char* unit) {
    fmt::print("{:<44} direct {:>10.1f} {:<6} tunnel {:>10.1f} {:<6} tunnel/direct {:.2f}\n", name, direct, unit,
               tunnel, unit, tunnel / direct);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::size_t bytes = mib << 20;

    // Upload sink: reads to the end, then answers one byte.
    ScriptedServer sink([](Connection& c) {
        // Nothing may be answered before the end of the body, since the client stops its clock at
        // this byte.
        while (!c.receive_some(256 << 10, std::chrono::seconds(60)).empty()) {}
        c.send("k");
    });
    // Download source: sends the number of bytes asked for on the first line.
    ScriptedServer source([](Connection& c) {
        std::string line;
        while (line.find('\n') == std::string::npos) line += c.receive_some(64);
        // stoul stops at the newline, so the line needs no trimming.
        std::size_t want = std::stoul(line);
        std::string chunk(64 << 10, 'y');
        // The last piece is cut to what remains: a request for 100000 bytes goes out as 65536 and
        // 34464. The client checks the exact total.
        for (std::size_t sent = 0; sent < want; sent += chunk.size())
            c.send(chunk.substr(0, std::min(chunk.size(), want - sent)));
    });
    // Answers every request on the connection until the client closes it.
    ScriptedServer responder([](Connection& c) {
        // Holds bytes not yet answered. TCP may split a request or join several, so each complete
        // head is removed and answered, and a partial one waits for the next read.
        std::string pending;
        for (;;) {
            auto some = c.receive_some(4096, std::chrono::seconds(60));
            if (some.empty()) return;
            pending += some;
            std::size_t at;
            while ((at = pending.find("\r\n\r\n")) != std::string::npos) {
                // The 4 covers the blank-line terminator itself. The requests carry no body, so
                // the next one starts right after it.
                pending.erase(0, at + 4);
                c.send(kAnswer);
            }
        }
    });
    ScriptedServer closing_responder([](Connection& c) {
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            auto some = c.receive_some(4096);
            // The client left before completing a request, so there is nobody to answer.
            if (some.empty()) return;
            head += some;
        }
        c.send(kAnswer);
    });

    // Declared after the servers, so the tunnels are destroyed before the servers they lead to.
    RemoteTunnels tunnels;
    auto through = [&](std::uint16_t port) {
        auto url = tunnels.open_remote_tunnel(fmt::format("http://127.0.0.1:{}", port));
        if (!url) std::abort();
        return static_cast<std::uint16_t>(std::stoi(url->substr(17)));
    };

    fmt::print("tunnel bench: {} MiB per round, {} rounds (median)\n", mib, rounds);
    std::vector<double> up_direct, up_tunnel, down_direct, down_tunnel;
    for (int r = 0; r < rounds; ++r) {
        up_direct.push_back(upload_mib_s(sink.port(), bytes));
        // The tunnel is opened while the argument is evaluated, before the clock inside the
        // function starts. Direct and tunnelled runs alternate, so slow drift of the machine
        // touches both.
        up_tunnel.push_back(upload_mib_s(through(sink.port()), bytes));
        down_direct.push_back(download_mib_s(source.port(), bytes));
        down_tunnel.push_back(download_mib_s(through(source.port()), bytes));
    }
    row("throughput client -> server", median(up_direct), median(up_tunnel), "MiB/s");
    row("throughput server -> client", median(down_direct), median(down_tunnel), "MiB/s");

    auto direct = kept_alive_us(responder.port(), 20000);
    auto tunnel = kept_alive_us(through(responder.port()), 20000);
    row("request latency, kept-alive, p50", percentile(direct, 0.5), percentile(tunnel, 0.5), "us");
    row("request latency, kept-alive, p99", percentile(direct, 0.99), percentile(tunnel, 0.99), "us");
    // Far fewer samples than above, as each one opens a new connection; p99 then rests on the ten
    // slowest of 1000.
    direct = connection_per_request_us(closing_responder.port(), 1000);
    tunnel = connection_per_request_us(through(closing_responder.port()), 1000);
    row("request latency, new connection, p50", percentile(direct, 0.5), percentile(tunnel, 0.5), "us");
    row("request latency, new connection, p99", percentile(direct, 0.99), percentile(tunnel, 0.99), "us");
    return 0;
}
