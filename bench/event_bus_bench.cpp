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

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "server/io_pool.h"
#include "server/testing/test_daemon.h"
#include "state/event_bus.h"

using namespace lurvik;
using Clock = std::chrono::steady_clock;
namespace se = proto::events::server_event;

namespace {

// A subscriber like an event socket session: woken through a post to its strand on a
// shared thread pool, it takes everything that is there and waits again.
struct Drainer : std::enable_shared_from_this<Drainer> {
    Drainer(EventBus& bus, boost::asio::io_context& ioc) : rx(bus.receiver()), strand(boost::asio::make_strand(ioc)) {}
    void arm() {
        auto wake = [weak = weak_from_this()] {
            if (auto self = weak.lock()) boost::asio::post(self->strand, [self] { self->drain(); });
        };
        if (rx.ready_or_notify(wake)) wake();
    }
    void drain() {
        for (;;) {
            auto item = rx.try_receive();
            if (std::holds_alternative<BroadcastEmpty>(item) || std::holds_alternative<BroadcastClosed>(item)) break;
            if (auto* gap = std::get_if<BroadcastLagged>(&item)) lagged += gap->missed;
            else ++taken;
        }
        arm();
    }
    EventReceiver rx;
    boost::asio::strand<boost::asio::io_context::executor_type> strand;
    std::atomic<std::uint64_t> taken{0}, lagged{0};
};

void emits_per_second(int subscribers) {
    EventBus bus(std::make_shared<const SystemWallClock>());
    IoPool pool(1, 4);
    std::vector<std::shared_ptr<Drainer>> drainers;
    for (int i = 0; i < subscribers; ++i) {
        drainers.push_back(std::make_shared<Drainer>(bus, pool.main()));
        drainers.back()->arm();
    }
    pool.start();
    constexpr int kEmits = 200000;
    auto t0 = Clock::now();
    for (int i = 0; i < kEmits; ++i) bus.emit("w", se::FileExternalModified{"src/main.cpp", "abc123"});
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::uint64_t taken = 0, lagged = 0;
    for (auto& d : drainers) {
        taken += d->taken;
        lagged += d->lagged;
    }
    pool.stop();
    pool.join();
    std::printf("emit, %3d subscribers: %10.0f emits/s  (taken %llu, lost to lag %llu)\n", subscribers, kEmits / secs,
                static_cast<unsigned long long>(taken), static_cast<unsigned long long>(lagged));
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void emit_to_frame_latency(bool with_stalled) {
    auto options = testing::served();
    options.threads = 8;
    testing::TestDaemon server(std::move(options));
    auto& bus = *server.state.event_bus;
    std::string target = "/api/v1/ws?token=" + server.token();
    testing::WsClient client(server.port(), target);
    client.read();
    // A client that never reads: its session fills the socket buffers and stops.
    std::unique_ptr<testing::WsClient> stalled;
    if (with_stalled) {
        stalled = std::make_unique<testing::WsClient>(server.port(), target);
        EnvelopePtr last;
        for (int i = 0; i < 20000; ++i) last = bus.emit("w", se::FsChanged{{std::string(200, 'p')}});
        // Drain what the healthy client got meanwhile, up to the last one (a lagging
        // session loses the oldest, never the newest).
        std::string last_seq = "{\"seq\":" + std::to_string(last->seq) + ",";
        while (client.read().rfind(last_seq, 0) != 0) {}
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
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    for (int n : {0, 10, 100}) emits_per_second(n);
    emit_to_frame_latency(false);
    emit_to_frame_latency(true);
    return 0;
}
