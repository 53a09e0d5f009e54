#pragma once
// Whether someone still waits for what this thread is doing: set by whoever hands the work out
// (the server, for a request whose client may leave), asked by waits that can last (for a
// repository another request holds), so that work nobody waits for any more gives up before it
// changes anything. Outside such work the answer is always yes.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace lurvik {

// For the scope's life, `wanted` answers for this thread.
class StillWantedScope {
public:
    explicit StillWantedScope(std::function<bool()> wanted);
    ~StillWantedScope();
    StillWantedScope(const StillWantedScope&) = delete;
    StillWantedScope& operator=(const StillWantedScope&) = delete;

private:
    std::function<bool()> wanted_;
    const std::function<bool()>* outer_;
};

bool still_wanted();

// How often a wait looks at whether its work is still wanted.
inline constexpr std::chrono::milliseconds kStillWantedCheck{100};

enum class WaitEnd { Ready, Unwanted, TimedOut };

// Waits under `lock` for `ready()`, woken through `changed`, while the work is still wanted
// (asked before `ready` too: work nobody waits for never starts) and, when given, until `until`.
template <class Ready>
WaitEnd wait_while_wanted(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Ready ready,
                          std::optional<std::chrono::steady_clock::time_point> until = std::nullopt) {
    for (;;) {
        if (!still_wanted()) return WaitEnd::Unwanted;
        if (ready()) return WaitEnd::Ready;
        auto next = std::chrono::steady_clock::now() + kStillWantedCheck;
        if (until) {
            if (std::chrono::steady_clock::now() >= *until) return WaitEnd::TimedOut;
            next = std::min(next, *until);
        }
        changed.wait_until(lock, next, ready);
    }
}

}  // namespace lurvik
