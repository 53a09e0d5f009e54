/*
 * Builds the io_contexts, runs each on a fixed number of threads and hands them out in turn. Work
 * guards keep an idle context running. Shutdown closes the gate, stops the contexts, then joins
 * the threads.
 */
#include "server/io_pool.h"

#include <algorithm>

namespace lurvik {

IoPool::IoPool(unsigned contexts, unsigned threads_per_context)
    : threads_per_context_(std::max(1u, threads_per_context)) {
    for (unsigned i = 0; i < std::max(1u, contexts); ++i) {
        contexts_.push_back(std::make_unique<boost::asio::io_context>(static_cast<int>(threads_per_context_)));
        guards_.emplace_back(contexts_.back()->get_executor());
    }
}

IoPool::~IoPool() {
    gate_->close();
    stop();
    join();
}

// With 4 contexts, calls pick 0, 1, 2, 3, then 0 again.
boost::asio::io_context& IoPool::next() { return *contexts_[next_++ % contexts_.size()]; }

void IoPool::start() {
    for (auto& ctx : contexts_)
        for (unsigned t = 0; t < threads_per_context_; ++t) threads_.emplace_back([c = ctx.get()] { c->run(); });
}

void IoPool::stop() {
    guards_.clear();
    for (auto& ctx : contexts_) ctx->stop();
}

void IoPool::join() {
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

IoLayout default_io_layout() {
    unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0; the floor then gives 4 contexts.
    return {std::max(4u, hw), 2};
}

}  // namespace lurvik
