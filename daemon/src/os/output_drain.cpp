#include "os/output_drain.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "os/detached_thread.h"

namespace lurvik {
namespace {

class Drain {
public:
    void add(int fd) {
        // Never blocks the drain's thread: a reader that raced it to the bytes finds none.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::lock_guard lock(mu_);
        if (!started_) {
            wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            // Without its thread the streams are still kept open: a job writes until the pipe
            // is full and then waits, which is better than the signal that ends it.
            if (wake_ >= 0 && !start_detached_thread("output-drain", [this] { run(); })) started_ = true;
        }
        added_.push_back(fd);
        if (started_) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
        }
    }

private:
    void run() {
        std::vector<pollfd> fds{{wake_, POLLIN, 0}};
        char buf[16384];
        while (true) {
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            if (fds[0].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
                std::lock_guard lock(mu_);
                for (const int fd : added_) fds.push_back({fd, POLLIN, 0});
                added_.clear();
            }
            for (std::size_t i = 1; i < fds.size();) {
                bool closed = false;
                if (fds[i].revents != 0) {
                    const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
                    closed = got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN);
                }
                if (closed) {
                    ::close(fds[i].fd);
                    fds[i] = fds.back();
                    fds.pop_back();
                    continue;
                }
                fds[i].revents = 0;
                ++i;
            }
        }
    }

    std::mutex mu_;
    bool started_ = false;
    int wake_ = -1;
    std::vector<int> added_;
};

}  // namespace

void drain_until_closed(int fd) {
    if (fd < 0) return;
    // Nobody holds the other end any more: nothing to keep open.
    pollfd look{fd, POLLIN, 0};
    if (::poll(&look, 1, 0) == 1 && (look.revents & POLLHUP) && !(look.revents & POLLIN)) {
        ::close(fd);
        return;
    }
    // Lives as long as the process: its thread may still run at exit.
    static auto* drain = new Drain;
    drain->add(fd);
}

}  // namespace lurvik
