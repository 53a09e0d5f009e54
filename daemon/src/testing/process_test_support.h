/*
 * Starts a program with its output caught in files, and plays a health endpoint whose answers a
 * test scripts. The fake server takes one connection at a time on its own thread: it reads the
 * request headers, asks the reply callback what to send, and closes the connection. The callback
 * runs on that thread, so state it shares with the test needs its own synchronisation.
 */
#pragma once
// Starting the real lurvik-daemon executable from tests, and a scriptable fake health
// server on a loopback port.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_support.h"

extern char** environ;

namespace lurvik::testing {

inline std::string daemon_exe() { return LURVIK_DAEMON_EXE; }

// A plain record that neither kills nor waits for the process; the caller must reap `pid`.
struct Spawned {
    pid_t pid = -1;
    std::filesystem::path out, err;
};

// Starts `exe` with `args`; standard output and error go to files in `dir`.
// `env` replaces the environment when given.
inline Spawned spawn_process(const std::string& exe, const std::vector<std::string>& args,
                             const std::filesystem::path& dir, const std::vector<std::string>* env = nullptr,
                             const std::optional<std::filesystem::path>& cwd = std::nullopt) {
    // Numbers the output files, so several processes started in one `dir` by the same test program
    // don't overwrite each other's output.
    static std::atomic<int> counter{0};
    int n = counter++;
    Spawned s;
    s.out = dir / ("stdout-" + std::to_string(n));
    s.err = dir / ("stderr-" + std::to_string(n));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added, so a relative `dir` is resolved for the output files
    // before the child changes folder.
    if (cwd) posix_spawn_file_actions_addchdir_np(&fa, cwd->c_str());
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // An empty `env` still replaces the environment, leaving the child with no variables; only a
    // null pointer inherits the parent's.
    if (env) {
        for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    posix_spawn(&s.pid, exe.c_str(), &fa, nullptr, argv.data(), env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&fa);
    return s;
}

// A port that nothing listens on right now.
inline std::uint16_t free_port() {
    const auto s = bind_loopback();
    ::close(s.fd);
    return s.port;
}

// Answers each connection on 127.0.0.1 with what `reply` returns for the request count
// (1 for the first); nullopt stops listening.
class FakeHealthServer {
public:
    using Reply = std::function<std::optional<std::string>(int count)>;
    explicit FakeHealthServer(Reply reply, bool keep_open = false) : reply_(std::move(reply)), keep_open_(keep_open) {
        const auto s = bind_loopback(SOCK_CLOEXEC);
        fd_ = s.fd;
        port_ = s.port;
        ::listen(fd_, 16);
        // Started last, when the socket already listens: a client may connect as soon as the
        // constructor returns, and waits in the backlog until accepted.
        thread_ = std::thread([this] { run(); });
    }
    ~FakeHealthServer() {
        stop_ = true;
        // The join comes before `fd_` is looked at, as `run` may have closed the socket itself and
        // set it to -1.
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    int requests() const { return count_; }
    bool listening() const { return fd_ >= 0; }

    static std::string health(const std::string& version, long pid, const std::string& mode) {
        std::string body = R"({"status":"ok","version":")" + version + R"(","pid":)" + std::to_string(pid) +
                           R"(,"hostname":"fake","network_mode":")" + mode + R"("})";
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }

private:
    void run() {
        while (!stop_ && fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit lets an idle loop notice `stop_` soon.
            if (::poll(&p, 1, 20) != 1) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string req;
            char buf[1024];
            // Reads up to the blank line that ends the headers. A client that closes, or is silent
            // for a second, ends the wait too, and still counts as a request.
            while (req.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 1000) != 1) break;
                auto n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<std::size_t>(n));
            }
            auto answer = reply_(++count_);
            if (!answer) {
                ::close(c);
                ::close(fd_);
                fd_ = -1;
                break;
            }
            ::send(c, answer->data(), answer->size(), MSG_NOSIGNAL);
            // Holds the connection open after the answer, so a client that reads until the close,
            // not to Content-Length, is kept waiting. The next connection and the destructor wait
            // as well.
            if (keep_open_) std::this_thread::sleep_for(std::chrono::milliseconds(700));
            ::close(c);
        }
    }

    Reply reply_;
    bool keep_open_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> count_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace lurvik::testing
