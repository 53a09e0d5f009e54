/*
 * Runs one HTTP exchange per connection, blocking the caller while a private io_context drives
 * resolving, connecting, the optional check, writing and reading under a deadline. The health
 * probes and the JSON POST build their request text, hand it to that exchange and then parse the
 * raw bytes it collected. The probes ignore how the exchange ended and judge only what arrived,
 * while the POST turns each unfinished outcome into an error. Starting a daemon is separate: it
 * launches the program and polls a caller's test.
 */
#include "client/daemon_client.h"

#include <fmt/format.h>
#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <thread>

#include "base/text_utf8.h"
#include "os/process_launcher.h"
#include "protocol/json_record.h"

namespace lurvik {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kLocalProbeLimit = 400ms;
// With the interval below this gives 25 × 200 ms = 5 s of sleeping, plus whatever time the
// readiness test itself takes.
constexpr int kStartProbes = 25;
constexpr auto kStartProbeInterval = 200ms;

// ---------------------------------------------------------------- one exchange

// What one request on a fresh connection brought back.
struct Exchanged {
    enum class Outcome {
        Complete,
        ConnectFailed,
        ConnectTimedOut,
        AnswerTimedOut,
        Refused,
        Failed
    } outcome = Outcome::Failed;
    std::string received;  // everything read, also when the exchange did not complete
    std::string error;     // the transport's text for ConnectFailed and Failed, the check's for Refused
};

// Sends `request` and reads until the peer closes: `connect_limit` for resolving and
// connecting, then `answer_limit` for writing the request and reading the answer. `check`, when
// given, is asked of the connection before the request goes out on it.
Exchanged exchange_once(std::string_view host, std::uint16_t port, const std::string& request,
                        std::chrono::milliseconds connect_limit, std::chrono::milliseconds answer_limit,
                        const ConnectionCheck& check = {}) {
    using Outcome = Exchanged::Outcome;
    // Declared outside the try block so that bytes already read survive an exception. The handlers
    // below capture it and the other locals by reference, which holds because they run only inside
    // ioc.run() in this same call.
    Exchanged result;
    try {
        asio::io_context ioc;
        tcp::resolver resolver(ioc);
        tcp::socket socket(ioc);
        asio::steady_timer deadline(ioc);
        std::array<char, 16384> chunk{};
        bool connecting = true;
        bool finished = false;

        // The first outcome wins. Cancelling and closing make the pending operations complete with
        // an error, and their handlers call this again, so without the flag a timeout would be
        // overwritten by the abort it caused. Once those handlers have run, the io_context has no
        // work left and run() returns.
        auto finish = [&](Outcome outcome, std::string error = {}) {
            if (finished) return;
            finished = true;
            result.outcome = outcome;
            result.error = std::move(error);
            deadline.cancel();
            resolver.cancel();
            boost::system::error_code ignored;
            socket.close(ignored);
        };
        auto arm = [&](std::chrono::milliseconds limit) {
            // Setting a new expiry cancels the wait already pending, whose handler then sees an
            // error and does nothing. This lets one timer serve both stages.
            deadline.expires_after(limit);
            deadline.async_wait([&](boost::system::error_code ec) {
                if (ec) return;  // cancelled or re-armed
                finish(connecting ? Outcome::ConnectTimedOut : Outcome::AnswerTimedOut);
            });
        };
        // A std::function because the handler has to name it to start the next read. It must
        // outlive ioc.run(), since the handler holds only a reference.
        std::function<void()> read_more = [&] {
            socket.async_read_some(asio::buffer(chunk), [&](boost::system::error_code ec, std::size_t n) {
                // Appended before the error is looked at, so the count is honoured whatever the
                // read's result; on a plain end of stream n is 0.
                result.received.append(chunk.data(), n);
                // Only the peer closing the connection completes an exchange; a Content-Length in
                // the answer is not consulted. A peer that keeps the connection open therefore
                // ends in AnswerTimedOut, with its bytes still in `received`.
                if (ec == asio::error::eof) return finish(Outcome::Complete);
                if (ec) return finish(Outcome::Failed, ec.message());
                read_more();
            });
        };

        arm(connect_limit);
        resolver.async_resolve(
            std::string(host), std::to_string(port),
            [&](boost::system::error_code ec, const tcp::resolver::results_type& results) {
                if (ec) return finish(Outcome::ConnectFailed, ec.message());
                asio::async_connect(socket, results, [&](boost::system::error_code ec, const tcp::endpoint&) {
                    if (ec) return finish(Outcome::ConnectFailed, ec.message());
                    // The check runs inside this handler, on the thread that drives the timer, so
                    // the deadline cannot interrupt it. It comes before the write because the
                    // request may carry a bearer token.
                    if (check) {
                        boost::system::error_code local_ec, remote_ec;
                        const auto local = socket.local_endpoint(local_ec);
                        const auto remote = socket.remote_endpoint(remote_ec);
                        // Either end can be unreadable if the connection is already gone; the
                        // check is never asked about incomplete ends.
                        if (local_ec || remote_ec)
                            return finish(Outcome::Failed, (local_ec ? local_ec : remote_ec).message());
                        const ConnectionEnds ends{local.address().to_string(), local.port(),
                                                  remote.address().to_string(), remote.port()};
                        if (auto passed = check(ends); !passed)
                            return finish(Outcome::Refused, passed.error().message());
                    }
                    // Changed before the timer is set again, so that a later expiry is reported as
                    // AnswerTimedOut.
                    connecting = false;
                    arm(answer_limit);
                    // The buffer only refers to `request`, which the blocked caller keeps alive
                    // until the exchange is over.
                    asio::async_write(socket, asio::buffer(request), [&](boost::system::error_code ec, std::size_t) {
                        if (ec) return finish(Outcome::Failed, ec.message());
                        read_more();
                    });
                });
            });
        ioc.run();
    } catch (const std::exception& e) {
        // Exceptions thrown in a handler, including by the check, leave through ioc.run() and end
        // here as a plain failure.
        result.outcome = Outcome::Failed;
        result.error = e.what();
    }
    return result;
}

// ---------------------------------------------------------------- HTTP text

// The second word of the status line as a number from 0 to 65535, else 500.
std::uint16_t parse_status(std::string_view response) {
    // For "HTTP/1.1 200 OK" the scans below skip the first word and the gap, then take "200".
    // Without a line end the whole text counts as the line.
    std::string_view line = response.substr(0, response.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t i = 0;
    while (i < line.size() && is_space(line[i])) ++i;
    while (i < line.size() && !is_space(line[i])) ++i;
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t end = i;
    while (end < line.size() && !is_space(line[end])) ++end;
    std::string_view word = line.substr(i, end - i);
    // from_chars does not accept a leading plus sign, so it is removed first.
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    std::uint16_t status = 0;
    auto [ptr, err] = std::from_chars(word.data(), word.data() + word.size(), status);
    // from_chars stops quietly at the first non-digit, so the end pointer has to be compared as
    // well: "200x" gives 500, and so does 70000, which overflows 16 bits.
    if (word.empty() || err != std::errc{} || ptr != word.data() + word.size()) return 500;
    return status;
}

// The body after the blank line that ends the head, or nothing when there is none.
std::optional<std::string_view> body_of(std::string_view text) {
    // The bare line feed form is tried only when no CRLF blank line exists in the text.
    std::size_t split = text.find("\r\n\r\n");
    std::size_t separator = 4;
    if (split == std::string_view::npos) {
        split = text.find("\n\n");
        separator = 2;
    }
    if (split == std::string_view::npos) return std::nullopt;
    return text.substr(split + separator);
}

// ---------------------------------------------------------------- health

// The probe's answer as text: what arrived within the limits.
std::string health_answer(std::string_view host, std::uint16_t port, std::chrono::milliseconds limit) {
    const std::string request =
        fmt::format("GET /api/v1/health HTTP/1.0\r\nHost: {}:{}\r\nConnection: close\r\n\r\n", host, port);
    // The limit applies to each stage, so a probe can take about twice as long: 400 ms means up to
    // roughly 800 ms. A failed connection yields empty text, which the callers treat as no answer.
    return lossy_utf8(exchange_once(host, port, request, limit, limit).received);
}

}  // namespace

std::optional<proto::HealthResp> probe_host_health(const std::string& host, std::uint16_t port,
                                                   std::chrono::milliseconds limit) {
    const std::string text = health_answer(host, port, limit);
    if (text.find("200 OK") == std::string::npos) return std::nullopt;
    auto body = body_of(text);
    if (!body) return std::nullopt;
    auto health = proto::from_json<proto::HealthResp>(trim_white_space(*body));
    if (!health) return std::nullopt;
    return std::move(*health);
}

std::optional<proto::HealthResp> probe_local_health(std::uint16_t port) {
    return probe_host_health("127.0.0.1", port, kLocalProbeLimit);
}

bool answers_health(std::string_view host, std::uint16_t port, std::chrono::milliseconds limit) {
    return health_answer(host, port, limit).find("200 OK") != std::string::npos;
}

// post_json_to_daemon rejects an empty check, so a caller that wants none has to say so by passing
// this function.
VoidResult any_peer(const ConnectionEnds&) { return Ok{}; }

Result<HttpReply> post_json_to_daemon(const std::string& host, std::uint16_t port, std::string_view path,
                                      std::string_view token, std::string_view body, const ConnectionCheck& check,
                                      const ExchangeLimits& limits) {
    using Outcome = Exchanged::Outcome;
    // Stopped here because exchange_once takes an empty check to mean that none is wanted and
    // would send the request.
    if (!check) return unexpected(DaemonError::internal("a request to the daemon needs a check of its connection"));
    const std::string address = fmt::format("{}:{}", host, port);
    std::string request = fmt::format(
        "POST {} HTTP/1.0\r\nHost: {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
        "Connection: close\r\n",
        path, address, body.size());
    // Has to come before the blank line added next, which ends the head.
    if (!token.empty()) request += fmt::format("Authorization: Bearer {}\r\n", token);
    request += "\r\n";
    request.append(body);

    Exchanged ex = exchange_once(host, port, request, limits.connect, limits.answer, check);
    switch (ex.outcome) {
        case Outcome::Complete: break;
        // A refusal gets its own error kind, so callers can tell it from a transport failure.
        case Outcome::Refused: return unexpected(DaemonError::forbidden(ex.error));
        case Outcome::ConnectFailed:
        case Outcome::Failed: return unexpected(DaemonError::internal(ex.error));
        case Outcome::ConnectTimedOut:
            return unexpected(DaemonError::internal(
                fmt::format("could not connect to lurvik-daemon at {} within {} ms", address, limits.connect.count())));
        case Outcome::AnswerTimedOut:
            return unexpected(DaemonError::internal(
                fmt::format("lurvik-daemon at {} did not answer within {} ms", address, limits.answer.count())));
    }
    const std::string text = lossy_utf8(ex.received);
    auto reply_body = body_of(text);
    if (!reply_body) return unexpected(DaemonError::internal("malformed HTTP response from daemon"));
    // An HTTP error status such as 404 is returned as a reply, and a status line that cannot be
    // read shows up as 500.
    return HttpReply{parse_status(text), std::string(trim_white_space(*reply_body))};
}

VoidResult start_daemon_and_wait(const std::filesystem::path& executable, const std::vector<std::string>& args,
                                 const std::function<bool()>& ready, std::string_view where) {
    auto started = launch_detached(executable, args);
    if (!started) return unexpected(DaemonError::from_errno(started.error()));
    for (int i = 0; i < kStartProbes; ++i) {
        // Sleeps before asking, so even a daemon that is ready at once costs one interval.
        std::this_thread::sleep_for(kStartProbeInterval);
        if (ready()) return Ok{};
    }
    return unexpected(DaemonError::internal(fmt::format("timed out waiting for lurvik-daemon on {}", where)));
}

}  // namespace lurvik
