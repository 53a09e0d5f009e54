/*
 * Starts the daemon with posix_spawn, detached from the desktop, and answers whether a pid is the
 * daemon's and what its local health check says. Each launch leaves a detached thread that
 * collects the child's exit status and drops it, so the launcher keeps no state between calls.
 * Each accessor at the end returns a single object made at its first use.
 */
#include <fcntl.h>
#include <spawn.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "main/background.h"
#include "daemon_ports.h"
#include "os/process_runner.h"

extern char** environ;

namespace lurvik::desktop {

namespace {

class SystemLauncher final : public ProcessLauncher {
public:
    DesktopStatus launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args) override {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With its three standard streams on /dev/null, the daemon neither reads the desktop's
        // input nor holds its terminal or pipes open.
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A session of its own: the daemon outlives the desktop and its terminal.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        std::string path = program.string();
        std::vector<char*> argv{path.data()};
        // posix_spawn wants writable char pointers, hence the copies. `argv` points into `path`
        // and `copies`, so neither may change or go away before the call.
        std::vector<std::string> copies = args;
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // The error comes back as the return value and not through errno. Actions and attributes
        // are destroyed before it is looked at, so both outcomes free them.
        int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) return fail(std::strerror(rc));
        reap_later(pid);
        return Ok{};
    }

    void run_quietly(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds time_limit) override {
        (void)system_process_runner().run(ProcessRequest{program, args, time_limit});
    }

private:
    // The started daemon is our child until it ends; a waiting thread keeps it from
    // lingering as a zombie while the desktop runs.
    static void reap_later(pid_t pid) {
        std::thread([pid] {
            int status = 0;
            // Waits again only after an interruption; any other error ends the thread.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
};

class SystemPidCheck final : public DaemonPidCheck {
public:
    bool is_daemon_of_this_user(std::uint32_t pid) override { return is_signalable_daemon_pid(pid); }
};

class SystemHealthClient final : public DaemonHealthClient {
public:
    std::optional<proto::HealthResp> probe(std::uint16_t port) override {
        return probe_local_health(port);
    }
};

}  // namespace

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
