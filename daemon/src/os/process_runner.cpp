#include "os/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace lurvik {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

int open_pipe(Pipe& p) {
    int fds[2];
    // Close-on-exec from birth: a program started meanwhile by another thread must not
    // inherit the write end, or our reader would never see end-of-file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return 0;
}

class SpawnSetup {
public:
    SpawnSetup() { ok_ = posix_spawn_file_actions_init(&actions_) == 0 && posix_spawnattr_init(&attr_) == 0; }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int prepare(int stdout_fd, int stderr_fd) {
        if (!ok_) return ENOMEM;
        if (int e = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) return e;
        if (int e = posix_spawn_file_actions_adddup2(&actions_, stdout_fd, 1)) return e;
        if (int e = posix_spawn_file_actions_adddup2(&actions_, stderr_fd, 2)) return e;

        // Own process group, so a time-out can kill whatever the program started too.
        if (int e = posix_spawnattr_setpgroup(&attr_, 0)) return e;
        sigset_t empty;
        sigemptyset(&empty);
        if (int e = posix_spawnattr_setsigmask(&attr_, &empty)) return e;
        // A server usually ignores SIGPIPE; the program should not inherit that.
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
        if (int e = posix_spawnattr_setsigdefault(&attr_, &defaults)) return e;
        short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        return posix_spawnattr_setflags(&attr_, flags);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    bool ok_ = false;
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
};

void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case the group could not be set up
}

// Waits for the child; returns the raw wait status, or -1 when it could not be reaped.
int reap_blocking(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 1000 ? 1000 : static_cast<int>(left);
}

}  // namespace

Result<ProcessOutput> SystemProcessRunner::run(const ProcessRequest& request) {
    Pipe out, err;
    if (int e = open_pipe(out)) return unexpected(DaemonError::from_errno(e));
    if (int e = open_pipe(err)) return unexpected(DaemonError::from_errno(e));

    SpawnSetup setup;
    if (int e = setup.prepare(out.write.get(), err.write.get())) return unexpected(DaemonError::from_errno(e));

    std::vector<char*> argv;
    argv.reserve(request.args.size() + 2);
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const auto deadline = Clock::now() + request.time_limit;
    pid_t pid = -1;
    const bool search_path = request.program.find('/') == std::string::npos;
    int spawn_err =
        search_path ? ::posix_spawnp(&pid, request.program.c_str(), setup.actions(), setup.attr(), argv.data(), environ)
                    : ::posix_spawn(&pid, request.program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
    if (spawn_err != 0) return unexpected(DaemonError::from_errno(spawn_err));
    out.write.reset();
    err.write.reset();

    ProcessOutput result;
    pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.stdout_bytes, &result.stderr_bytes};
    int open_streams = 2;
    char buf[16384];
    while (open_streams > 0) {
        int wait_ms = remaining_ms(deadline);
        if (wait_ms == 0) {
            result.timed_out = true;
            break;
        }
        int n = ::poll(fds, 2, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            result.timed_out = true;  // cannot watch the streams any more: give up on the run
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // poll ignores negative descriptors
                --open_streams;
            }
        }
    }

    // Both streams closed; the program may still be running (it closed them itself).
    int status = 0;
    bool reaped = false;
    while (!result.timed_out) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            reaped = true;
            break;
        }
        if (r < 0 && errno != EINTR) break;
        if (remaining_ms(deadline) == 0) {
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (result.timed_out) {
        kill_group(pid);
        reap_blocking(pid);
        return result;
    }
    if (!reaped) return result;  // not ours to reap (SIGCHLD ignored): counts as a failed run
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_status = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace lurvik
