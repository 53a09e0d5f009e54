#include "mcp/testing/stand_in_daemon_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

namespace lurvik::testing {

StandInDaemonProcess::StandInDaemonProcess(const std::filesystem::path& dir, int hold_fd) {
    const auto exe = dir / "stand-in" / "lurvik-daemon";
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    pid_ = ::fork();
    if (pid_ == 0) {
        // dup2 onto itself would keep a close-on-exec flag: cleared either way.
        if (hold_fd >= 0 && (::dup2(hold_fd, 3) != 3 || ::fcntl(3, F_SETFD, 0) != 0)) ::_exit(126);
        ::close_range(hold_fd >= 0 ? 4 : 3, ~0U, 0);
        ::execl(exe.c_str(), exe.c_str(), "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Until the exec has happened the process still runs the test's executable.
    std::error_code ignored;
    for (int i = 0; i < 500 && std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ignored) != exe;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

StandInDaemonProcess::~StandInDaemonProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace lurvik::testing
