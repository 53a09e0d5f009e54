/*
 * Starts a program on a new pseudo-terminal and gives the caller handles to read, write, resize,
 * signal and wait for it. spawn() opens both sides, forks, and learns through a pipe whether the
 * child got as far as its program. The master side is then used through duplicated descriptors, so
 * reader, writer and master close independently. The child handle and its killers share one
 * ProcessSlot, whose mutex and flag decide whether the process id may still be signalled. The
 * child handle's wait() has to be called: nothing else reaps a started program or wakes
 * wait_reaped().
 */
#include "os/pty.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace lurvik {
namespace {

// Uses the GNU strerror_r, which returns the text and may leave buf untouched, so the returned
// pointer is what counts. Error 2 gives "No such file or directory (os error 2)".
std::string errno_text(int err) {
    char buf[256];
    const char* text = strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

// Sole owner of one descriptor, closed on destruction; -1 means it holds none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor before taking the new one, so fd must not be the number already
    // held.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// The flag is set in the same call that makes the copy, so a fork in another thread can't slip in
// between and pass the copy on.
Expected<UniqueFd, std::string> dup_cloexec(int fd) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return unexpected(errno_text(errno));
    return UniqueFd(copy);
}

// A daemon started with a standard stream closed would hand out 0..2 here; the child
// rearranges those numbers, so keep ours above them.
bool lift_above_std(UniqueFd& fd) {
    if (fd.get() >= 3) return true;
    // Asks for the lowest free number from 3 up: a descriptor at 1 may become 5, and 1 is then
    // closed. On failure fd is unchanged and errno is left for the caller.
    int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return false;
    fd.reset(copy);
    return true;
}

class FdReader final : public PtyReader {
public:
    explicit FdReader(UniqueFd fd) : fd_(std::move(fd)) {}
    // Blocks until there is something to read; 0 means the terminal has ended, for a buffer that
    // isn't empty.
    Expected<std::size_t, std::string> read(std::span<char> buffer) override {
        for (;;) {
            ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            // Linux reports the end of the slave side as EIO.
            if (errno == EIO) return std::size_t{0};
            return unexpected(errno_text(errno));
        }
    }

private:
    UniqueFd fd_;
};

class FdWriter final : public PtyWriter {
public:
    explicit FdWriter(UniqueFd fd) : fd_(std::move(fd)) {}
    // One write may take only part: if 4 of 10 bytes go, the loop carries on with the other 6.
    // After an error, some of the bytes may already have been written.
    Expected<Ok, std::string> write_all(std::span<const char> bytes) override {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return unexpected(errno_text(errno));
            }
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return Ok{};
    }
    // Writes go straight to the terminal; there is nothing buffered to push.
    Expected<Ok, std::string> flush() override { return Ok{}; }

private:
    UniqueFd fd_;
};

class FdMaster final : public PtyMaster {
public:
    explicit FdMaster(UniqueFd fd) : fd_(std::move(fd)) {}
    Expected<Ok, std::string> resize(PtySize size) override {
        winsize ws{};
        ws.ws_row = size.rows;
        ws.ws_col = size.cols;
        if (::ioctl(fd_.get(), TIOCSWINSZ, &ws) != 0) return unexpected(errno_text(errno));
        return Ok{};
    }
    Expected<std::unique_ptr<PtyReader>, std::string> clone_reader() override {
        auto fd = dup_cloexec(fd_.get());
        if (!fd) return unexpected(std::move(fd).error());
        return std::unique_ptr<PtyReader>(new FdReader(std::move(*fd)));
    }
    // Hands out another duplicate on each call; the master keeps its own descriptor and can still
    // resize.
    Expected<std::unique_ptr<PtyWriter>, std::string> take_writer() override {
        auto fd = dup_cloexec(fd_.get());
        if (!fd) return unexpected(std::move(fd).error());
        return std::unique_ptr<PtyWriter>(new FdWriter(std::move(*fd)));
    }

private:
    UniqueFd fd_;
};

// Shared by the child handle and its killers: once the child is reaped its id may be
// handed to another process, so signalling stops under the same lock.
struct ProcessSlot {
    std::mutex mutex;
    std::condition_variable reaped_cv;
    pid_t pid;
    bool reaped = false;

    // The caller must hold the mutex, or a waiter could miss the change.
    void mark_reaped() {
        reaped = true;
        reaped_cv.notify_all();
    }
};

// The foreground process group of the process's controlling terminal (field 8 of
// /proc/<pid>/stat), or 0.
pid_t terminal_foreground_group(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    // The command name may hold spaces and parentheses: fields count from the last ")".
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
    // For "42 (a b) S 1 42 42 34816 57" the scan starts after the last ")" and reads S, 1, 42, 42,
    // 34816, 57, so the answer is 57. A process without a terminal shows -1 there, which becomes
    // 0.
    if (std::sscanf(p + 1, " %c %ld %ld %ld %ld %ld", &state, &ppid, &pgrp, &session, &tty, &tpgid) != 6) return 0;
    return tpgid > 0 ? static_cast<pid_t>(tpgid) : 0;
}

class ProcessKiller final : public PtyKiller {
public:
    explicit ProcessKiller(std::shared_ptr<ProcessSlot> slot) : slot_(std::move(slot)) {}
    void signal(int signo) override {
        std::lock_guard lock(slot_->mutex);
        if (!slot_->reaped) ::kill(slot_->pid, signo);
    }
    void signal_group(int signo) override {
        std::lock_guard lock(slot_->mutex);
        if (slot_->reaped) return;
        // The child leads its own session, so its group id is its process id.
        const pid_t foreground = terminal_foreground_group(slot_->pid);
        ::kill(-slot_->pid, signo);
        // A shell with job control puts each job in a group of its own, which the signal above
        // misses. The group is looked up before that signal because a dying session leader gives
        // up its terminal. Group 1 is ruled out since kill(-1) would reach every process we may
        // signal.
        if (foreground > 1 && foreground != slot_->pid) ::kill(-foreground, signo);
    }
    // Answers false when the limit passes first. The mutex is released while waiting, so wait()
    // can take it in another thread.
    bool wait_reaped(std::chrono::milliseconds limit) override {
        std::unique_lock lock(slot_->mutex);
        return slot_->reaped_cv.wait_for(lock, limit, [&] { return slot_->reaped; });
    }

private:
    std::shared_ptr<ProcessSlot> slot_;
};

class ProcessChild final : public PtyChild {
public:
    explicit ProcessChild(pid_t pid) : slot_(std::make_shared<ProcessSlot>()) { slot_->pid = pid; }
    std::unique_ptr<PtyKiller> killer() override { return std::make_unique<ProcessKiller>(slot_); }
    std::optional<std::int32_t> wait() override {
        // Wait without reaping first, so killers can be shut off before the id is freed.
        siginfo_t info{};
        int rc;
        do {
            rc = ::waitid(P_PID, static_cast<id_t>(slot_->pid), &info, WEXITED | WNOWAIT);
        } while (rc != 0 && errno == EINTR);
        // The lock is taken only once the child has ended, so killers can work during the long
        // wait above. The waitpid below then finds a zombie and returns at once, keeping the lock
        // short.
        std::lock_guard lock(slot_->mutex);
        if (rc != 0) {
            slot_->mark_reaped();
            return std::nullopt;
        }
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(slot_->pid, &status, 0);
        } while (got < 0 && errno == EINTR);
        slot_->mark_reaped();
        if (got != slot_->pid) return std::nullopt;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        // Death by a signal is reported as 1, whichever signal it was; exit(3) gives 3.
        return 1;
    }

private:
    std::shared_ptr<ProcessSlot> slot_;
};

// Everything the child needs is prepared before fork: after it only async-signal-safe
// calls are allowed.
struct ExecImage {
    std::vector<std::string> storage;
    std::vector<char*> argv;
    std::vector<char*> envp;

    // argv and envp point into storage, so storage must not change afterwards and the image must
    // not be copied. Program "sh", args {"-l"} and env {"A=1"} give argv sh, -l, null and envp
    // A=1, null; i runs on from one list to the next.
    explicit ExecImage(const PtySpawnSpec& spec) {
        storage.reserve(1 + spec.args.size() + spec.env.size());
        storage.push_back(spec.program);
        for (const auto& a : spec.args) storage.push_back(a);
        for (const auto& e : spec.env) storage.push_back(e);
        std::size_t i = 0;
        for (; i < 1 + spec.args.size(); ++i) argv.push_back(storage[i].data());
        argv.push_back(nullptr);
        for (; i < storage.size(); ++i) envp.push_back(storage[i].data());
        envp.push_back(nullptr);
    }
};

// Uses _exit so that the exit handlers and unflushed stdio buffers copied from the daemon don't
// run or get written a second time.
[[noreturn]] void child_fail(int report_fd, int err) {
    ssize_t ignored = ::write(report_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

// Runs in the forked child. `report_fd` is close-on-exec: it reads as empty in the parent
// when exec succeeded, or carries the errno of the step that failed.
[[noreturn]] void run_child(int slave, int report_fd, const char* cwd, const ExecImage& image, int max_fd) {
    // A blocked mask and ignored signals survive exec, so both are reset here. The calls for
    // SIGKILL and SIGSTOP fail harmlessly.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);

    // The order matters: only a session leader without a terminal can take one as its controlling
    // terminal. signal_group() also relies on this setsid.
    if (::setsid() < 0) child_fail(report_fd, errno);
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) child_fail(report_fd, errno);
    // dup2 clears close-on-exec on the copy, but does nothing when both numbers are equal; slave
    // being 3 or above rules that out.
    for (int fd = 0; fd < 3; ++fd)
        if (::dup2(slave, fd) < 0) child_fail(report_fd, errno);

    // Keep the report pipe at descriptor 3 and close everything above it.
    if (report_fd != 3) {
        // This may overwrite slave if it sits at 3, which is fine now that 0 to 2 hold copies of
        // it.
        if (::dup3(report_fd, 3, O_CLOEXEC) < 0) child_fail(report_fd, errno);
        report_fd = 3;
    }
    if (::syscall(SYS_close_range, 4U, ~0U, 0U) != 0)
        for (int fd = 4; fd <= max_fd; ++fd) ::close(fd);

    // Changing folder first means a relative program path is resolved against cwd. execve does no
    // PATH search, and the program gets only the variables in the spec.
    if (::chdir(cwd) != 0) child_fail(report_fd, errno);
    ::execve(image.argv[0], image.argv.data(), image.envp.data());
    child_fail(report_fd, errno);
}

class NativePtySystem final : public PtySystem {
public:
    Expected<PtyProcess, PtySpawnError> spawn(const PtySpawnSpec& spec) override {
        using Stage = PtySpawnError::Stage;
        auto fail = [](Stage stage, int err) { return unexpected(PtySpawnError{stage, errno_text(err)}); };

        // Close-on-exec from the start, so no other child of the daemon inherits them.
        UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (master.get() < 0) return fail(Stage::OpenPty, errno);
        if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return fail(Stage::OpenPty, errno);
        char name[128];
        if (int err = ::ptsname_r(master.get(), name, sizeof name); err != 0) return fail(Stage::OpenPty, err);
        UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (slave.get() < 0 || !lift_above_std(slave)) return fail(Stage::OpenPty, errno);
        winsize ws{};
        ws.ws_row = spec.size.rows;
        ws.ws_col = spec.size.cols;
        // Set before the fork, so the program finds the right size when it first asks.
        if (::ioctl(slave.get(), TIOCSWINSZ, &ws) != 0) return fail(Stage::OpenPty, errno);

        ExecImage image(spec);
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return fail(Stage::Spawn, errno);
        UniqueFd report_read(report[0]);
        UniqueFd report_write(report[1]);
        if (!lift_above_std(report_write)) return fail(Stage::Spawn, errno);

        rlimit lim{};
        int max_fd = 65535;
        // Bounds the child's fallback closing loop; 65535 stays when the limit is unlimited, too
        // large for an int or can't be read.
        if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < INT_MAX)
            max_fd = static_cast<int>(lim.rlim_cur);

        pid_t pid = ::fork();
        if (pid < 0) return fail(Stage::Spawn, errno);
        if (pid == 0) run_child(slave.get(), report_write.get(), spec.cwd.c_str(), image, max_fd);

        // With our slave copy open, the reader would never see the terminal end; with our write
        // end open, the read below would never see end of file.
        slave.reset();
        report_write.reset();
        int child_errno = 0;
        ssize_t n;
        do {
            n = ::read(report_read.get(), &child_errno, sizeof child_errno);
        } while (n < 0 && errno == EINTR);
        // Bytes arrived, so the child failed before its program ran. It is reaped here because no
        // handle goes out: a missing cwd yields error 2 at Stage::Spawn.
        if (n > 0) {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return fail(Stage::Spawn, child_errno);
        }
        return PtyProcess{std::make_unique<FdMaster>(std::move(master)), std::make_unique<ProcessChild>(pid)};
    }
};

}  // namespace

std::shared_ptr<PtySystem> native_pty_system() { return std::make_shared<NativePtySystem>(); }

}  // namespace lurvik
