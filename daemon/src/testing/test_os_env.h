#pragma once
// The operating-system seam for tests: the real machine except the Trash, and clocks that
// tests move themselves.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/os_env.h"

namespace lurvik::testing {

// Deletes for good what it is handed (so tests never fill the user's Trash) and remembers it;
// after refuse() it deletes nothing and answers every move with that failure.
class DiscardingTrash final : public Trash {
public:
    Result<std::filesystem::path> move_to_trash(const std::filesystem::path& path) override {
        if (auto refused = refusal(path)) return unexpected(std::move(*refused));
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (ec) return unexpected(DaemonError::internal("failed moving to Trash: " + ec.message()));
        std::lock_guard lock(mutex_);
        moved_.push_back(path);
        return path;
    }
    // Removes the entry from its folder itself, as the real Trash moves it from there.
    Result<std::filesystem::path> move_to_trash_at(int folder, const std::string& name,
                                                   const std::filesystem::path& path) override {
        if (auto refused = refusal(path)) return unexpected(std::move(*refused));
        if (auto r = delete_entry_at_with_trash(folder, name, path, /*use_trash=*/false, *this); !r)
            return unexpected(DaemonError::internal("failed moving to Trash: " + r.error().message()));
        std::lock_guard lock(mutex_);
        moved_.push_back(path);
        return path;
    }
    // From now on every move fails with "failed moving to Trash: <reason>".
    void refuse(std::string reason) {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(reason);
    }
    // The paths deleted, and those refused, in the order they were handed.
    std::vector<std::filesystem::path> moved() const {
        std::lock_guard lock(mutex_);
        return moved_;
    }
    std::vector<std::filesystem::path> refused() const {
        std::lock_guard lock(mutex_);
        return refused_;
    }

private:
    std::optional<DaemonError> refusal(const std::filesystem::path& path) {
        std::lock_guard lock(mutex_);
        if (!refusal_) return std::nullopt;
        refused_.push_back(path);
        return DaemonError::internal("failed moving to Trash: " + *refusal_);
    }

    mutable std::mutex mutex_;
    std::optional<std::string> refusal_;
    std::vector<std::filesystem::path> moved_;
    std::vector<std::filesystem::path> refused_;
};

// A monotonic clock that stands still until the test advances it.
class ManualClock final : public MonotonicClock {
public:
    time_point now() const override { return time_point(std::chrono::nanoseconds(ns_.load())); }
    void advance(std::chrono::nanoseconds by) { ns_ += by.count(); }

private:
    std::atomic<std::int64_t> ns_{std::chrono::hours(1) / std::chrono::nanoseconds(1)};
};

// A wall clock that reads what the test set.
class ManualWallClock final : public WallClock {
public:
    explicit ManualWallClock(std::int64_t ms) : ms_(ms) {}
    std::int64_t now_ms() const override { return ms_.load(); }
    void set(std::int64_t ms) { ms_ = ms; }

private:
    std::atomic<std::int64_t> ms_;
};

// The real machine with a DiscardingTrash.
inline OsEnv test_os_env() {
    OsEnv os = system_os_env();
    os.trash = std::make_shared<DiscardingTrash>();
    return os;
}

}  // namespace lurvik::testing
