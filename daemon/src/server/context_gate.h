#pragma once
// Lets threads that belong to no io_context (the handler threads) hand work back to the
// pool's contexts, and only while those exist: a handler stuck in a system call may return
// after the server has been torn down.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace lurvik {

class ContextGate {
public:
    // Posts `work` to `context` while the contexts exist. Work that comes later is kept,
    // neither run nor destroyed: what it holds (a connection's coroutine, its strand) belongs
    // to the contexts that are gone, and destroying it would touch them.
    template <class Work>
    void post(boost::asio::io_context& context, Work&& work) {
        std::lock_guard lock(mutex_);
        if (open_) {
            boost::asio::post(context, std::forward<Work>(work));
            return;
        }
        keep_forever(std::make_shared<std::decay_t<Work>>(std::forward<Work>(work)));
    }

    // Called before the contexts are destroyed; waits for a post in progress.
    void close();

private:
    static void keep_forever(std::shared_ptr<void> work);

    std::mutex mutex_;
    bool open_ = true;
};

}  // namespace lurvik
