/*
 * Turns inotify's records into NotifyEvent lists. A non-blocking inotify descriptor and an eventfd
 * are polled together, so wait() ends on a change, a wake() or the timeout. The factory opens both
 * descriptors and the backend closes them when destroyed.
 */
#include "watcher/notify_backend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace lurvik::watcher {

namespace {

// IN_ONLYDIR makes adding a watch fail for anything but a folder. IN_IGNORED and IN_Q_OVERFLOW
// arrive without being asked for.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class InotifyBackend final : public NotifyBackend {
public:
    InotifyBackend(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}
    ~InotifyBackend() override {
        ::close(fd_);
        ::close(wake_fd_);
    }

    int add_watch(const std::string& dir) override {
        const int wd = ::inotify_add_watch(fd_, dir.c_str(), kWatchMask);
        return wd < 0 ? -errno : wd;
    }

    void remove_watch(int wd) override { ::inotify_rm_watch(fd_, wd); }

    std::vector<NotifyEvent> wait(std::chrono::milliseconds timeout) override {
        std::vector<NotifyEvent> out;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        // Clamped because poll takes a negative timeout as "wait forever".
        const int n = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(0, timeout.count())));
        if (n <= 0) return out;
        if (fds[1].revents & POLLIN) {
            // Reading resets the counter, so several wakes merge into one; left unread, it would
            // make every later poll return at once.
            std::uint64_t v;
            [[maybe_unused]] auto r = ::read(wake_fd_, &v, sizeof v);
        }
        if (!(fds[0].revents & POLLIN)) return out;
        alignas(inotify_event) std::array<char, 256 * 1024> buf;
        while (true) {
            const ssize_t len = ::read(fd_, buf.data(), buf.size());
            if (len <= 0) break;
            for (ssize_t off = 0; off < len;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf.data() + off);
                NotifyEvent ne;
                ne.wd = e->wd;
                ne.mask = e->mask;
                if (e->len) ne.name.assign(e->name);  // NUL-padded
                out.push_back(std::move(ne));
                // e->len counts the name's padding too: a 16-byte header with len 16 moves on by
                // 32.
                off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
            // A read that fills less than half the buffer ends the draining; events arriving later
            // stay queued for the next wait().
            if (static_cast<std::size_t>(len) < buf.size() / 2) break;
        }
        return out;
    }

    void wake() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto r = ::write(wake_fd_, &one, sizeof one);
    }

private:
    int fd_;
    int wake_fd_;
};

}  // namespace

std::unique_ptr<NotifyBackend> make_inotify_backend() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<InotifyBackend>(fd, wake);
}

}  // namespace lurvik::watcher
