#pragma once
// The bounded queue of input chunks between the request side and a terminal's writer
// thread. Queueing never waits: a full queue, or one whose writer is gone, refuses. The
// writer drains what is queued after the sending side is dropped, then sees the end.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace lurvik {

namespace input_queue_detail {
struct Core {
    explicit Core(std::size_t cap) : capacity(cap) {}
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> chunks;
    std::size_t capacity;
    bool sender_gone = false;
    bool receiver_gone = false;
};
}  // namespace input_queue_detail

class InputSender {
public:
    explicit InputSender(std::shared_ptr<input_queue_detail::Core> core) : core_(std::move(core)) {}
    InputSender(const InputSender&) = delete;
    InputSender& operator=(const InputSender&) = delete;
    ~InputSender() {
        {
            std::lock_guard lock(core_->mutex);
            core_->sender_gone = true;
        }
        core_->ready.notify_all();
    }

    // False when the queue is full or the writer has ended.
    bool try_send(std::string chunk) {
        {
            std::lock_guard lock(core_->mutex);
            if (core_->receiver_gone || core_->chunks.size() >= core_->capacity) return false;
            core_->chunks.push_back(std::move(chunk));
        }
        core_->ready.notify_one();
        return true;
    }

private:
    std::shared_ptr<input_queue_detail::Core> core_;
};

class InputReceiver {
public:
    explicit InputReceiver(std::shared_ptr<input_queue_detail::Core> core) : core_(std::move(core)) {}
    InputReceiver(InputReceiver&&) noexcept = default;
    InputReceiver(const InputReceiver&) = delete;
    InputReceiver& operator=(const InputReceiver&) = delete;
    ~InputReceiver() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_gone = true;
        core_->chunks.clear();
    }

    // Waits for the next chunk; none once the sender is gone and the queue is drained.
    std::optional<std::string> receive() {
        std::unique_lock lock(core_->mutex);
        core_->ready.wait(lock, [&] { return !core_->chunks.empty() || core_->sender_gone; });
        if (core_->chunks.empty()) return std::nullopt;
        std::string out = std::move(core_->chunks.front());
        core_->chunks.pop_front();
        return out;
    }

private:
    std::shared_ptr<input_queue_detail::Core> core_;
};

// The sender is shared so callers can copy it out from under a lock and queue without it.
inline std::pair<std::shared_ptr<InputSender>, InputReceiver> make_input_queue(std::size_t capacity) {
    auto core = std::make_shared<input_queue_detail::Core>(capacity);
    return {std::make_shared<InputSender>(core), InputReceiver(core)};
}

}  // namespace lurvik
