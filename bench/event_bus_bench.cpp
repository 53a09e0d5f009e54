// Event bus figures: emits per second with 0, 10 and 100 live subscribers, and the time
// from emit to the frame on a WebSocket client, with and without a stalled client.
// Runs in-process on 127.0.0.1 and stops by itself.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "event_bus.h"
#include "server_test_support.h"

using namespace lurvik;
using Clock = std::chrono::steady_clock;
namespace se = proto::events::server_event;

namespace {

// A subscriber thread that takes every envelope as soon as it is woken.
struct Drainer {
    explicit Drainer(EventBus& bus) : rx(bus.receiver()), thread([this] { run(); }) {}
    ~Drainer() {
        stop = true;
        {
            std::lock_guard lock(m);
            woken = true;
        }
        cv.notify_one();
        thread.join();
    }
    void run() {
        while (!stop) {
            auto item = rx.try_recv();
            if (item.status == EventReceiver::Status::Value) {
                ++taken;
                continue;
            }
            if (item.status == EventReceiver::Status::Lagged) {
                lagged += item.skipped;
                continue;
            }
            {
                std::lock_guard lock(m);
                woken = false;
            }
            rx.notify_when_ready([this] {
                std::lock_guard lock(m);
                woken = true;
                cv.notify_one();
            });
            std::unique_lock lock(m);
            cv.wait(lock, [this] { return woken; });
        }
    }
    EventReceiver rx;
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> taken{0}, lagged{0};
    std::thread thread;
};

void emits_per_second(int subscribers) {
    EventBus bus;
    std::vector<std::unique_ptr<Drainer>> drainers;
    for (int i = 0; i < subscribers; ++i) drainers.push_back(std::make_unique<Drainer>(bus));
    constexpr int kEmits = 200000;
    auto t0 = Clock::now();
    for (int i = 0; i < kEmits; ++i) bus.emit("w", se::FileExternalModified{"src/main.cpp", "abc123"});
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::uint64_t taken = 0, lagged = 0;
    for (auto& d : drainers) {
        taken += d->taken;
        lagged += d->lagged;
    }
    std::printf("emit, %3d subscribers: %10.0f emits/s  (delivered %llu, lagged %llu)\n", subscribers, kEmits / secs,
                static_cast<unsigned long long>(taken), static_cast<unsigned long long>(lagged));
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void emit_to_frame_latency(bool with_stalled) {
    testing::InProcessServer server(std::string(64, 't'), 8);
    auto& bus = *server.state.event_bus;
    std::string target = "/api/v1/ws?token=" + server.token();
    testing::WsClient client(server.port(), target);
    client.read();
    // A client that never reads: its session fills the socket buffers and stops.
    std::unique_ptr<testing::WsClient> stalled;
    if (with_stalled) {
        stalled = std::make_unique<testing::WsClient>(server.port(), target);
        for (int i = 0; i < 20000; ++i) bus.emit("w", se::FsChanged{{std::string(200, 'p')}});
        // Drain what the healthy client got meanwhile.
        client.send(R"({"type":"Ping"})");
        while (client.read().find("\"Hello\"") == std::string::npos) {
        }
    }
    std::vector<double> us;
    for (int i = 0; i < 3000; ++i) {
        auto t0 = Clock::now();
        bus.emit("w", se::GitStateChanged{});
        client.read();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::printf("emit -> frame%s: p50 %7.1f us  p99 %7.1f us\n", with_stalled ? " (one stalled client)" : "",
                percentile(us, 0.5), percentile(us, 0.99));
}

}  // namespace

int main() {
    for (int n : {0, 10, 100}) emits_per_second(n);
    emit_to_frame_latency(false);
    emit_to_frame_latency(true);
    return 0;
}
