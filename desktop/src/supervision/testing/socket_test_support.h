#pragma once
// Plain blocking loopback sockets for the tunnel and update tests: a client connection,
// and a server that hands each accepted connection to a function on its own thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "testing/test_support.h"

namespace lurvik::desktop::testing {

class Connection {
public:
    explicit Connection(int fd = -1) : fd_(fd) {}
    Connection(Connection&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    // None when nothing accepts on the port.
    static std::optional<Connection> to(std::uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return std::nullopt;
        }
        return Connection(fd);
    }
    int fd() const { return fd_; }
    bool send(const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            auto n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    void shutdown_send() { ::shutdown(fd_, SHUT_WR); }
    // Reads until `count` bytes arrived, the peer closed, or the limit passed.
    std::string receive(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + limit;
        char buf[65536];
        while (out.size() < count) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
            auto n = ::recv(fd_, buf, std::min(sizeof buf, count - out.size()), 0);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // What one read gives: empty at the end of the stream or after the limit.
    std::string receive_some(std::size_t max, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return {};
        std::string out(max, '\0');
        auto n = ::recv(fd_, out.data(), max, 0);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }
    // Everything until the peer closes its sending side.
    std::string receive_all(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return receive(std::string::npos, limit);
    }

private:
    int fd_;
};

// A client of another user: a child process that takes the uid and gid of "nobody" (the
// caller must be root), connects to the port, sends `request` and reads until the other
// side closes. Its exit code tells what it saw.
class OtherUserClient {
public:
    static constexpr uid_t kNobody = 65534;
    enum Outcome { ClosedWithoutReply = 0, GotReply = 1, NoEnd = 2, NotConnected = 3, NoUserChange = 4, Lost = 5 };

    OtherUserClient(std::uint16_t port, const std::string& request) {
        pid_ = ::fork();
        if (pid_ != 0) return;
        // Only system calls from here on: the parent has other threads.
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, kNobody) != 0 ||
            ::syscall(SYS_setuid, kNobody) != 0)
            ::_exit(NoUserChange);
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(NotConnected);
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) ::_exit(NoEnd);
            auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) ::_exit(GotReply);
            ::_exit(ClosedWithoutReply);  // the end of the stream, or a reset
        }
    }
    ~OtherUserClient() { (void)outcome(); }
    // Waits for the child (it ends on its own within its read limit).
    int outcome() {
        if (pid_ > 0) {
            int status = 0;
            outcome_ = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : Lost;
            pid_ = -1;
        }
        return outcome_;
    }

private:
    pid_t pid_ = -1;
    int outcome_ = Lost;
};

class ScriptedServer {
public:
    using Handler = std::function<void(Connection&)>;
    explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
        const auto s = lurvik::testing::bind_loopback(SOCK_CLOEXEC);
        fd_ = s.fd;
        port_ = s.port;
        ::listen(fd_, 64);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        std::lock_guard lock(mutex_);
        for (auto& t : workers_) t.join();
    }
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++accepted_;
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, c] {
                Connection conn(c);
                handler_(conn);
            });
        }
    }

    Handler handler_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::list<std::thread> workers_;
};

}  // namespace lurvik::desktop::testing
