#pragma once
// The kernel's file notifications as the watcher needs them, behind an interface so tests can
// lose events or hit the watch limit; inotify_backend.cpp holds the inotify implementation.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lurvik::watcher {

// One kernel notification, in inotify's terms.
struct NotifyEvent {
    int wd = -1;
    std::uint32_t mask = 0;
    std::string name;  // entry inside the watched folder; empty for the folder itself
};

// The kernel facility, behind an interface so tests can lose events or hit the watch limit.
class NotifyBackend {
public:
    virtual ~NotifyBackend() = default;
    // A watch descriptor for the folder, or -errno (-ENOSPC: the watch limit is reached).
    virtual int add_watch(const std::string& dir) = 0;
    virtual void remove_watch(int wd) = 0;
    // Waits up to `timeout` for events or a wake(); returns the events queued so far.
    virtual std::vector<NotifyEvent> wait(std::chrono::milliseconds timeout) = 0;
    // Makes a pending wait() return; callable from any thread.
    virtual void wake() = 0;
};

// The inotify backend; nullptr when the instance cannot be created.
std::unique_ptr<NotifyBackend> make_inotify_backend();

}  // namespace lurvik::watcher
