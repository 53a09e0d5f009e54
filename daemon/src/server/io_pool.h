#pragma once
// The threads that run the server: several io_contexts, each run by a few threads.
// Connections are spread over the contexts, which keeps hand-offs between threads low.
// Only handlers that answer from memory run here; the rest run on the handler threads.

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "server/context_gate.h"

namespace lurvik {

class IoPool {
public:
    IoPool(unsigned contexts, unsigned threads_per_context);
    ~IoPool();
    IoPool(const IoPool&) = delete;
    IoPool& operator=(const IoPool&) = delete;

    boost::asio::io_context& main() { return *contexts_.front(); }
    // The context for the next connection (round robin).
    boost::asio::io_context& next();

    void start();
    // Ends every context's run; pending handlers are dropped when the pool is destroyed.
    void stop();
    void join();

    // For threads of no context that hand work back to these; closed before they are destroyed.
    const std::shared_ptr<ContextGate>& gate() const { return gate_; }

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<Guard> guards_;
    std::vector<std::thread> threads_;
    unsigned threads_per_context_;
    std::atomic<unsigned> next_{0};
    std::shared_ptr<ContextGate> gate_ = std::make_shared<ContextGate>();
};

// The daemon's layout: one context per processor (at least 4), two threads each.
struct IoLayout {
    unsigned contexts;
    unsigned threads_per_context;
};
IoLayout default_io_layout();

}  // namespace lurvik
