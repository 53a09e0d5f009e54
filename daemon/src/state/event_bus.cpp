/*
 * Numbers events, keeps the recent ones and passes each to the live receivers; a separate locked
 * slot holds the latest editor context. emit() records before it broadcasts, and subscribe() opens
 * its receiver before it reads the history, so an event emitted in between can arrive twice, with
 * the same seq, but is not lost.
 */
#include "state/event_bus.h"

namespace lurvik {

EventBus::EventBus(std::shared_ptr<const WallClock> clock) : clock_(std::move(clock)) {}

EnvelopePtr EventBus::emit(std::optional<std::string> workspace_id, proto::events::ServerEvent event) {
    // Taken outside the history lock, so two emitters at once may append out of number order.
    std::uint64_t seq = next_seq_.fetch_add(1);
    auto env =
        std::make_shared<const Envelope>(Envelope{seq, clock_->now_ms(), std::move(workspace_id), std::move(event)});
    {
        std::lock_guard lock(history_mutex_);
        if (history_.size() >= kHistoryCapacity) history_.pop_front();
        history_.push_back(env);
    }
    live_.send(env);
    return env;
}

EventReceiver EventBus::receiver() { return live_.subscribe(); }

std::pair<EventReceiver, std::vector<EnvelopePtr>> EventBus::subscribe(std::optional<std::uint64_t> since) {
    EventReceiver rx = receiver();
    std::vector<EnvelopePtr> backlog;
    if (since) {
        std::lock_guard lock(history_mutex_);
        // Strictly above: since 5 gives 6 onwards.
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
    // Replaces whatever time the caller filled in.
    context.updated_at_ms = clock_->now_ms();
    std::lock_guard lock(mutex_);
    context_ = std::move(context);
}

}  // namespace lurvik
