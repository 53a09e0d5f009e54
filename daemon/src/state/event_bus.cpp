#include "state/event_bus.h"

#include "state/state.h"

#include <unordered_map>

namespace lurvik {

struct EventReceiver::Channel {
    std::mutex mutex;
    std::vector<EnvelopePtr> ring = std::vector<EnvelopePtr>(kBroadcastCapacity);
    std::uint64_t tail = 0;  // sends so far
    std::uint64_t next_receiver = 1;
    std::unordered_map<std::uint64_t, std::function<void()>> waiters;  // by receiver

    void send(EnvelopePtr env) {
        std::unordered_map<std::uint64_t, std::function<void()>> wake;
        {
            std::lock_guard lock(mutex);
            ring[tail % kBroadcastCapacity] = std::move(env);
            ++tail;
            wake.swap(waiters);
        }
        for (auto& [id, w] : wake) w();
    }
};

EventReceiver::~EventReceiver() { forget_waker(); }

EventReceiver::EventReceiver(EventReceiver&& other) noexcept
    : channel_(std::move(other.channel_)), next_(other.next_), id_(other.id_) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
    if (this != &other) {
        forget_waker();
        channel_ = std::move(other.channel_);
        next_ = other.next_;
        id_ = other.id_;
    }
    return *this;
}

void EventReceiver::forget_waker() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->waiters.erase(id_);
}

EventReceiver::Item EventReceiver::try_recv() {
    if (!channel_) return {};
    std::lock_guard lock(channel_->mutex);
    std::uint64_t tail = channel_->tail;
    std::uint64_t oldest = tail > kBroadcastCapacity ? tail - kBroadcastCapacity : 0;
    if (next_ < oldest) {
        Item lag{Status::Lagged, nullptr, oldest - next_};
        next_ = oldest;
        return lag;
    }
    if (next_ == tail) return {};
    Item item{Status::Value, channel_->ring[next_ % kBroadcastCapacity], 0};
    ++next_;
    return item;
}

void EventReceiver::notify_when_ready(std::function<void()> wake) {
    if (!channel_) return;
    {
        std::lock_guard lock(channel_->mutex);
        if (next_ == channel_->tail) {
            channel_->waiters[id_] = std::move(wake);
            return;
        }
    }
    wake();
}

EventBus::EventBus() : channel_(std::make_shared<EventReceiver::Channel>()) {}

EnvelopePtr EventBus::emit(std::optional<std::string> workspace_id, proto::events::ServerEvent event) {
    std::uint64_t seq = next_seq_.fetch_add(1);
    auto env = std::make_shared<const Envelope>(Envelope{seq, now_ms(), std::move(workspace_id), std::move(event)});
    {
        std::lock_guard lock(history_mutex_);
        if (history_.size() >= kHistoryCapacity) history_.pop_front();
        history_.push_back(env);
    }
    channel_->send(env);
    return env;
}

EventReceiver EventBus::receiver() {
    std::lock_guard lock(channel_->mutex);
    return EventReceiver(channel_, channel_->tail, channel_->next_receiver++);
}

std::size_t EventBus::waiting_wakers() const {
    std::lock_guard lock(channel_->mutex);
    return channel_->waiters.size();
}

std::pair<EventReceiver, std::vector<EnvelopePtr>> EventBus::subscribe(std::optional<std::uint64_t> since) {
    EventReceiver rx = receiver();
    std::vector<EnvelopePtr> backlog;
    if (since) {
        std::lock_guard lock(history_mutex_);
        for (const auto& env : history_)
            if (env->seq > *since) backlog.push_back(env);
    }
    return {std::move(rx), std::move(backlog)};
}

std::uint64_t EventBus::history_floor() const {
    std::lock_guard lock(history_mutex_);
    return history_.empty() ? next_seq_.load() : history_.front()->seq;
}

std::size_t EventBus::history_size() const {
    std::lock_guard lock(history_mutex_);
    return history_.size();
}

std::optional<proto::events::ActiveEditorContext> ActiveContextSlot::get() const {
    std::lock_guard lock(mutex_);
    return context_;
}

void ActiveContextSlot::set(proto::events::ActiveEditorContext context) {
    context.updated_at_ms = now_ms();
    std::lock_guard lock(mutex_);
    context_ = std::move(context);
}

}  // namespace lurvik
