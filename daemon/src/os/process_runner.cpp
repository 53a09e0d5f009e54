#include "os/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>

#include "os/output_drain.h"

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
    void release() { fd_ = -1; }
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

    // `stdin_fd` < 0: the program reads an empty input.
    int prepare(int stdin_fd, int stdout_fd, int stderr_fd, const std::optional<std::filesystem::path>& dir) {
        if (!ok_) return ENOMEM;
        if (int e = stdin_fd < 0 ? posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)
                                 : posix_spawn_file_actions_adddup2(&actions_, stdin_fd, 0))
            return e;
        if (int e = posix_spawn_file_actions_adddup2(&actions_, stdout_fd, 1)) return e;
        if (int e = posix_spawn_file_actions_adddup2(&actions_, stderr_fd, 2)) return e;
        if (dir) {
            if (int e = posix_spawn_file_actions_addchdir_np(&actions_, dir->c_str())) return e;
        }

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

// Writes to the program's input with the signal a pipe closed by its reader raises held back: the
// write fails with EPIPE instead, whatever this process does with SIGPIPE.
ssize_t write_input(int fd, const char* data, std::size_t n) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    sigset_t pending;
    sigpending(&pending);
    const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t put = ::write(fd, data, n);
    const int err = errno;
    if (put < 0 && err == EPIPE && !already_pending) {
        // Taken off this thread before the signal is let through again.
        const timespec now{};
        while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return put;
}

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

// One captured stream, kept within a limit: its first half whole, then the latest bytes.
class BoundedSink {
public:
    explicit BoundedSink(std::size_t limit) : limit_(limit) {}
    void append(const char* data, std::size_t n) {
        const std::size_t head_room = limit_ - limit_ / 2;
        const std::size_t take = std::min(n, head_room - std::min(head_room, head_.size()));
        head_.append(data, take);
        if (take == n) return;
        tail_.append(data + take, n - take);
        // Trimmed now and then rather than at every read.
        if (tail_.size() > limit_ / 2 && tail_.size() - limit_ / 2 > std::max<std::size_t>(limit_ / 2, 4096)) trim();
    }
    // The bytes kept, with a line naming how many were left out where they were.
    std::string finish(std::size_t& left_out) {
        trim();
        left_out = left_out_;
        if (left_out_ == 0) return head_ + tail_;
        return head_ + "\n[" + std::to_string(left_out_) + " bytes left out]\n" + tail_;
    }

private:
    void trim() {
        const std::size_t tail_room = limit_ / 2;
        if (tail_.size() <= tail_room) return;
        const std::size_t drop = tail_.size() - tail_room;
        left_out_ += drop;
        tail_.erase(0, drop);
    }
    std::size_t limit_;
    std::string head_;
    std::string tail_;
    std::size_t left_out_ = 0;
};

// The daemon's environment with `set` put over it.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(set.begin(), set.end(), [&](const auto& s) { return s.first == name; });
        if (!replaced) out.emplace_back(entry);
    }
    for (const auto& [name, value] : set) out.push_back(name + "=" + value);
    return out;
}

// Starts the request's program with the streams given (`stdin_fd` < 0: an empty input) in a
// process group of its own; the error number when it cannot be started.
int spawn_program(const ProcessRequest& request, int stdin_fd, int stdout_fd, int stderr_fd, pid_t& pid) {
    SpawnSetup setup;
    if (int e = setup.prepare(stdin_fd, stdout_fd, stderr_fd, request.working_dir)) return e;
    std::vector<std::string> env_entries;
    std::vector<char*> envp;
    char** env = environ;
    if (!request.environment.empty()) {
        env_entries = environment_with(request.environment);
        for (auto& e : env_entries) envp.push_back(e.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    std::vector<char*> argv;
    argv.reserve(request.args.size() + 2);
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const bool search_path = request.program.find('/') == std::string::npos;
    return search_path ? ::posix_spawnp(&pid, request.program.c_str(), setup.actions(), setup.attr(), argv.data(), env)
                       : ::posix_spawn(&pid, request.program.c_str(), setup.actions(), setup.attr(), argv.data(), env);
}

// A program spoken with while it runs: its input written without blocking, its output read, its
// standard error read and dropped while either waits, its end seen through a process descriptor
// (or, where the kernel has none, through its streams and short polls).
class SystemRunningProcess final : public RunningProcess {
public:
    SystemRunningProcess(pid_t pid, Pipe& in, Pipe& out, Pipe& err, std::function<bool()> wanted)
        : pid_(pid), exit_fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))), wanted_(std::move(wanted)) {
        in_.reset(in.write.get());
        in.write.release();
        out_.reset(out.read.get());
        out.read.release();
        err_.reset(err.read.get());
        err.read.release();
    }
    SystemRunningProcess(const SystemRunningProcess&) = delete;
    SystemRunningProcess& operator=(const SystemRunningProcess&) = delete;
    ~SystemRunningProcess() override { finish(Clock::now()); }

    VoidResult write(std::string_view bytes, Clock::time_point deadline) override {
        while (!bytes.empty()) {
            if (in_.get() < 0) return unexpected(ended());
            const ssize_t put = write_input(in_.get(), bytes.data(), bytes.size());
            if (put > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(put));
                continue;
            }
            if (put < 0 && errno != EAGAIN && errno != EINTR) {
                in_.reset();
                return unexpected(ended());
            }
            if (auto ready = wait_for(in_.get(), POLLOUT, deadline); !ready)
                return unexpected(std::move(ready).error());
        }
        return Ok{};
    }

    Result<std::string> read_some(std::size_t max, Clock::time_point deadline) override {
        std::string buf(std::max<std::size_t>(max, 1), '\0');
        for (;;) {
            if (out_.get() < 0) return unexpected(ended());
            const ssize_t got = ::read(out_.get(), buf.data(), buf.size());
            if (got > 0) {
                buf.resize(static_cast<std::size_t>(got));
                return buf;
            }
            if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                out_.reset();
                return unexpected(ended());
            }
            if (auto ready = wait_for(out_.get(), POLLIN, deadline); !ready)
                return unexpected(std::move(ready).error());
        }
    }

    void finish(Clock::time_point deadline) override {
        if (finished_) return;
        finished_ = true;
        in_.reset();
        char buf[16384];
        int status = 0;
        bool reaped = false;
        while (!reaped) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                reaped = true;  // or not ours to reap (SIGCHLD ignored)
                break;
            }
            const int wait_ms = remaining_ms(deadline);
            if (wait_ms == 0) break;
            // What it still writes on its way out is read and dropped.
            pollfd fds[3] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}, {exit_fd_.get(), POLLIN, 0}};
            if (::poll(fds, 3, exit_fd_.get() < 0 ? std::min(wait_ms, 20) : wait_ms) < 0 && errno != EINTR) break;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                Fd& fd = i == 0 ? out_ : err_;
                const ssize_t got = ::read(fd.get(), buf, sizeof buf);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) fd.reset();
            }
        }
        if (!reaped) {
            kill_group(pid_);
            reap_blocking(pid_);
        }
        for (Fd* fd : {&out_, &err_})
            if (fd->get() >= 0) {
                drain_until_closed(fd->get());
                fd->release();
            }
    }

private:
    static DaemonError ended() { return DaemonError::internal("the program has ended or closed its streams"); }

    // Waits until `fd` is ready for `events`, reading and dropping the program's standard error
    // meanwhile; an error once the program has ended (what it wrote before stays readable), at
    // `deadline` or once no longer wanted.
    VoidResult wait_for(int fd, short events, Clock::time_point deadline) {
        char buf[16384];
        for (;;) {
            if (wanted_ && !wanted_())
                return unexpected(DaemonError::conflict("nobody waits for the program's answer any more"));
            int wait_ms = remaining_ms(deadline);
            if (wait_ms == 0) return unexpected(DaemonError::internal("the program did not answer in time"));
            wait_ms = std::min(wait_ms, exit_fd_.get() < 0 ? 20 : 100);
            pollfd fds[3] = {{fd, events, 0}, {err_.get(), POLLIN, 0}, {exit_fd_.get(), POLLIN, 0}};
            if (::poll(fds, 3, wait_ms) < 0) {
                if (errno == EINTR) continue;
                return unexpected(DaemonError::from_errno(errno));
            }
            if (fds[0].revents != 0) return Ok{};
            if (fds[1].fd >= 0 && fds[1].revents != 0) {
                const ssize_t got = ::read(err_.get(), buf, sizeof buf);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) err_.reset();
            }
            if (fds[2].fd >= 0 && fds[2].revents != 0) return unexpected(ended());
        }
    }

    pid_t pid_;
    Fd in_, out_, err_;
    Fd exit_fd_;
    std::function<bool()> wanted_;
    bool finished_ = false;
};

}  // namespace

Result<std::unique_ptr<RunningProcess>> ProcessRunner::start(const ProcessRequest&) {
    return unexpected(DaemonError::internal("this runner starts no program to speak with"));
}

Result<std::unique_ptr<RunningProcess>> SystemProcessRunner::start(const ProcessRequest& request) {
    Pipe in, out, err;
    for (Pipe* p : {&in, &out, &err})
        if (int e = open_pipe(*p)) return unexpected(DaemonError::from_errno(e));
    // Both ends this side wait in poll, never in a read or write.
    for (const int fd : {in.write.get(), out.read.get(), err.read.get()})
        if (::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) return unexpected(DaemonError::from_errno(errno));
    pid_t pid = -1;
    if (int e = spawn_program(request, in.read.get(), out.write.get(), err.write.get(), pid))
        return unexpected(DaemonError::from_errno(e));
    in.read.reset();
    out.write.reset();
    err.write.reset();
    return std::make_unique<SystemRunningProcess>(pid, in, out, err, request.still_wanted);
}

Result<ProcessOutput> SystemProcessRunner::run(const ProcessRequest& request) {
    Pipe in, out, err;
    if (!request.input.empty()) {
        if (int e = open_pipe(in)) return unexpected(DaemonError::from_errno(e));
        // Written between reads: a program that does not read must not stop the runner.
        if (::fcntl(in.write.get(), F_SETFL, O_NONBLOCK) != 0) return unexpected(DaemonError::from_errno(errno));
    }
    if (int e = open_pipe(out)) return unexpected(DaemonError::from_errno(e));
    if (int e = open_pipe(err)) return unexpected(DaemonError::from_errno(e));

    const auto deadline = Clock::now() + request.time_limit;
    pid_t pid = -1;
    if (int e = spawn_program(request, in.read.get(), request.stdout_to_stderr ? err.write.get() : out.write.get(),
                              err.write.get(), pid))
        return unexpected(DaemonError::from_errno(e));
    in.read.reset();
    out.write.reset();
    err.write.reset();
    if (request.stdout_to_stderr) out.read.reset();

    ProcessOutput result;
    // The run ends when the program ends, as git's wait for it does: a child it left behind that
    // still holds its output keeps the streams open, and is no part of the run. Where the kernel
    // offers no descriptor for the process, its end is looked for between short polls.
    Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // The program's input, its two streams, then its end; a closed one is left out (negative).
    pollfd fds[4] = {{in.write.get(), POLLOUT, 0},
                     {out.read.get(), POLLIN, 0},
                     {err.read.get(), POLLIN, 0},
                     {exit_fd.get(), POLLIN, 0}};
    std::size_t written = 0;
    BoundedSink sinks[2] = {BoundedSink(request.output_limit), BoundedSink(request.output_limit)};
    char buf[16384];
    const auto wanted = [&] { return !request.still_wanted || request.still_wanted(); };
    int status = 0;
    bool reaped = false;
    bool unreapable = false;
    while (true) {
        if (!wanted()) {
            result.abandoned = true;
            break;
        }
        int wait_ms = remaining_ms(deadline);
        if (wait_ms == 0) {
            result.timed_out = true;
            break;
        }
        if (request.still_wanted) wait_ms = std::min(wait_ms, 100);
        if (exit_fd.get() < 0) wait_ms = std::min(wait_ms, 20);
        int n = ::poll(fds, 4, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            result.timed_out = true;  // cannot watch the streams any more: give up on the run
            break;
        }
        if (fds[0].fd >= 0 && fds[0].revents != 0) {
            const ssize_t put = (fds[0].revents & POLLOUT) ? write_input(fds[0].fd, request.input.data() + written,
                                                                         request.input.size() - written)
                                                           : -1;
            if (put > 0) written += static_cast<std::size_t>(put);
            if (written == request.input.size() || (put < 0 && errno != EINTR && errno != EAGAIN)) {
                in.write.reset();  // all given, or the program closed its input
                fds[0].fd = -1;
            }
        }
        for (int i = 1; i < 3; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i - 1].append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // poll ignores negative descriptors
            }
        }
        if (exit_fd.get() >= 0 && fds[3].revents == 0) continue;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            reaped = true;
            break;
        }
        if (r < 0 && errno != EINTR) {
            unreapable = true;  // not ours to reap (SIGCHLD ignored)
            break;
        }
    }
    in.write.reset();
    if (reaped) {
        // What the program wrote before it ended is in the pipes: that much is read, and nothing a
        // child left behind writes later.
        for (int i = 1; i < 3; ++i) {
            int pending = 0;
            if (fds[i].fd < 0 || ::ioctl(fds[i].fd, FIONREAD, &pending) != 0) continue;
            while (pending > 0) {
                const ssize_t got = ::read(fds[i].fd, buf, std::min(sizeof buf, static_cast<std::size_t>(pending)));
                if (got <= 0) break;
                sinks[i - 1].append(buf, static_cast<std::size_t>(got));
                pending -= static_cast<int>(got);
            }
        }
    }
    result.stdout_bytes = sinks[0].finish(result.stdout_left_out);
    result.stderr_bytes = sinks[1].finish(result.stderr_left_out);
    if (result.timed_out || result.abandoned) {
        kill_group(pid);
        reap_blocking(pid);
    }
    // What the program left running (in its group or out of it) may write on: it keeps a place
    // to write rather than a closed pipe.
    for (Pipe* p : {&out, &err})
        if (p->read.get() >= 0) {
            drain_until_closed(p->read.get());
            p->read.release();
        }
    if (result.timed_out || result.abandoned) return result;
    if (unreapable) return result;  // counts as a failed run
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_status = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace lurvik
