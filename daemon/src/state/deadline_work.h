#pragma once
// Work run on a thread of its own and waited for until a deadline, one at a time per key: a caller
// that finds the key's work still running waits for that work's answer rather than starting
// another, and once a wait for it has run out nobody waits for it again until it ends. Work that
// blocks in a system call for good (git opening a loose object that is a named pipe) holds that one
// thread, never its callers. Keyed by what the work can be stuck on (a folder), not by a name
// that can be made again, so that a key holds one stuck thread at most.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/still_wanted.h"
#include "os/detached_thread.h"

namespace lurvik {

template <class T>
class DeadlineWork {
public:
    // What the work does once no caller waits for it any more: goes on (its answer is kept for
    // no one, but a later caller finds the key free sooner), or stops where it asks
    // base/still_wanted.h.
    enum class Unwaited { GoesOn, Stops };
    explicit DeadlineWork(Unwaited unwaited = Unwaited::GoesOn) : unwaited_(unwaited) {}

    // The answer of the key's work (`work`, unless the key's work already runs) when it ends by
    // `until`; none when it does not, or when an earlier wait for it ran out.
    std::optional<T> run(const std::string& key, std::function<T()> work, std::chrono::steady_clock::time_point until) {
        const std::shared_ptr<Shared> shared = shared_;
        std::unique_lock lock(shared->mutex);
        std::shared_ptr<Flight> flight;
        if (auto it = shared->running.find(key); it != shared->running.end()) {
            flight = it->second;
            if (flight->overdue) return std::nullopt;
            ++flight->waiting;
        } else {
            flight = std::make_shared<Flight>();
            shared->running.emplace(key, flight);
            ++flight->waiting;
            lock.unlock();
            std::function<void()> body = [shared, key, flight, work = std::move(work),
                                          stops = unwaited_ == Unwaited::Stops] {
                std::optional<StillWantedScope> wanted;
                if (stops) {
                    wanted.emplace([shared, flight] {
                        std::lock_guard waited(shared->mutex);
                        return flight->waiting > 0;
                    });
                }
                T answer = work();
                {
                    std::lock_guard done(shared->mutex);
                    flight->answer = std::move(answer);
                    if (auto it = shared->running.find(key); it != shared->running.end() && it->second == flight)
                        shared->running.erase(it);
                }
                shared->ended.notify_all();
            };
            // Without a thread of its own the work runs on the caller's, as it would have.
            if (start_detached_thread("deadline-work", body)) body();
            lock.lock();
        }
        const bool answered = shared->ended.wait_until(lock, until, [&] { return flight->answer.has_value(); });
        --flight->waiting;
        if (!answered) {
            flight->overdue = true;
            return std::nullopt;
        }
        return flight->answer;
    }

    // Whether the key's work runs and a wait for it has run out.
    bool overdue(const std::string& key) const {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->running.find(key);
        return it != shared_->running.end() && it->second->overdue;
    }

private:
    struct Flight {
        std::optional<T> answer;  // set once the work has ended
        bool overdue = false;
        int waiting = 0;  // callers waiting for the answer now
    };
    // Outlives this object for work still running.
    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        std::map<std::string, std::shared_ptr<Flight>> running;
    };
    Unwaited unwaited_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace lurvik
