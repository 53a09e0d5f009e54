#pragma once
// A one-request-per-connection HTTP server on 127.0.0.1: the handler gets the raw
// request and returns the raw response, or nothing to leave the connection hanging.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lurvik::testing {

class FakeHttpServer {
public:
    using Handler = std::function<std::optional<std::string>(const std::string&)>;

    explicit FakeHttpServer(Handler handler, std::uint16_t port = 0);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t port() const;
    int listener_fd();
    void stop();
    std::vector<std::string> requests();

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace lurvik::testing
