/*
 * Connects the supervision to the operating system: it starts the daemon, checks that a pid
 * belongs to it and probes its port on loopback. Each launch gets a detached thread that waits for
 * the child and notes its ending in a record shared with the launcher, where a later question
 * about the last launch finds it. The accessors at the end hand out one object each for the life
 * of the process.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "client/daemon_client.h"
#include "os/daemon_process.h"
#include "os/process_launcher.h"
#include "os/process_runner.h"
#include "os/socket_table.h"
#include "supervision/daemon_ports.h"

namespace lurvik::desktop {

namespace {

// How a child ended, as its wait status tells.
std::string ending_of(int status) {
    // The exit code and the signal number have a meaning only under their own test, so each is
    // read after it. An exit(3) reads "exited with status 3".
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "was ended by signal " + std::to_string(WTERMSIG(status)) + " (" + ::strsignal(WTERMSIG(status)) + ")";
    return "ended";
}

// `mutex_` guards only which launch is the latest, and each launch has its own mutex for its
// ending. An earlier daemon that ends late therefore writes to its own record and is not taken for
// the latest one.
class SystemLauncher final : public ProcessLauncher {
public:
    // Success says only that the program was started; how it ends is learned later through
    // last_launch_ended().
    DesktopStatus launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args) override {
        auto pid = lurvik::launch_detached(program, args);
        if (!pid) return fail(std::strerror(pid.error()));
        auto launch = std::make_shared<Launch>();
        {
            std::lock_guard lock(mutex_);
            last_ = launch;
        }
        reap_later(*pid, launch);
        return Ok{};
    }

    // None before the first launch, while the latest daemon still runs, and when its wait status
    // could not be collected.
    std::optional<std::string> last_launch_ended() override {
        std::shared_ptr<Launch> launch;
        {
            // The pointer is copied and this lock released before the record is locked, so the two
            // mutexes are never held together.
            std::lock_guard lock(mutex_);
            launch = last_;
        }
        if (!launch) return std::nullopt;
        std::lock_guard lock(launch->mutex);
        return launch->ending;
    }

    void run_quietly(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds time_limit) override {
        (void)SystemProcessRunner().run(ProcessRequest{program, args, time_limit});
    }

private:
    // Owned jointly by the launcher and the waiting thread, so it stays valid for the thread after
    // a newer launch has replaced it.
    struct Launch {
        std::mutex mutex;
        std::optional<std::string> ending;
    };

    // The started daemon is our child until it ends; a waiting thread keeps it from
    // lingering as a zombie while the desktop runs, and notes how it ended.
    static void reap_later(pid_t pid, std::shared_ptr<Launch> launch) {
        std::thread([pid, launch] {
            int status = 0;
            pid_t reaped = 0;
            // Only an interrupted wait is repeated; any other failure leaves the ending unset.
            while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {}
            if (reaped != pid) return;
            std::lock_guard lock(launch->mutex);
            launch->ending = ending_of(status);
        }).detach();
    }

    std::mutex mutex_;
    std::shared_ptr<Launch> last_;
};

class SystemPidCheck final : public DaemonPidCheck {
public:
    bool is_daemon_of_this_user(std::uint32_t pid) override { return is_daemon_process_of_this_user(pid); }
    // An answer on the port proves only that something listens there; this ties the listener to
    // the given pid.
    bool holds_listener(std::uint32_t pid, std::uint16_t port) override {
        return process_owns_listener(ProcSocketTable(), pid, "127.0.0.1", port);
    }
};

class SystemHealthClient final : public DaemonHealthClient {
public:
    std::optional<proto::HealthResp> probe(std::uint16_t port) override { return probe_local_health(port); }

    // On loopback a connection is taken or refused at once; the limit covers a full backlog.
    bool accepts_connections(std::uint16_t port) override {
        // Non-blocking, so that connect returns at once and the poll below sets the time limit.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // The connection is still being made. The socket becomes writable when it succeeds and
        // also when it fails, so SO_ERROR has to tell which; no result within 400 ms counts as not
        // accepted.
        if (!accepted && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            accepted =
                ::poll(&p, 1, 400) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        ::close(fd);
        return accepted;
    }
};

}  // namespace

// All callers must share this one launcher, because it holds the record of the latest launch.
ProcessLauncher& system_process_launcher() {
    static SystemLauncher launcher;
    return launcher;
}

DaemonPidCheck& system_daemon_pid_check() {
    static SystemPidCheck check;
    return check;
}

DaemonHealthClient& system_daemon_health_client() {
    static SystemHealthClient client;
    return client;
}

}  // namespace lurvik::desktop
