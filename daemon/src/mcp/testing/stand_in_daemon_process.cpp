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

namespace {

// Accepts on descriptor 3 and copies bytes both ways between each connection and a new one to
// the port given, passing each side's end on to the other; both close once both have ended.
constexpr const char* kRelayScript = R"(
use strict; use IO::Socket::INET; use IO::Select;
my $to = shift;
my $listener = IO::Socket::INET->new_from_fd(3, "r") or exit 125;
my $select = IO::Select->new($listener);
my (%other, %ended);
while (1) {
    for my $h ($select->can_read) {
        if ($h == $listener) {
            my $c = $listener->accept or next;
            my $u = IO::Socket::INET->new(PeerAddr => "127.0.0.1", PeerPort => $to) or do { close $c; next };
            $other{$c} = $u; $other{$u} = $c;
            $select->add($c, $u);
            next;
        }
        my $o = $other{$h};
        my $n = sysread($h, my $buf, 65536);
        if ($n) {
            my $off = 0;
            while ($off < $n) { my $w = syswrite($o, $buf, $n - $off, $off); last unless $w; $off += $w; }
            next;
        }
        $select->remove($h);
        shutdown($o, 1);
        $ended{$h} = 1;
        if ($ended{$o}) { delete @ended{$h, $o}; delete @other{$h, $o}; close $h; close $o; }
    }
}
)";

}  // namespace

StandInDaemonProcess::StandInDaemonProcess(const std::filesystem::path& dir, int hold_fd, std::uint16_t relay_to) {
    const auto exe = dir / "stand-in" / "lurvik-daemon";
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file(relay_to ? "/usr/bin/perl" : "/bin/sleep", exe,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    const std::string relay_port = std::to_string(relay_to);
    pid_ = ::fork();
    if (pid_ == 0) {
        // dup2 onto itself would keep a close-on-exec flag: cleared either way.
        if (hold_fd >= 0 && (::dup2(hold_fd, 3) != 3 || ::fcntl(3, F_SETFD, 0) != 0)) ::_exit(126);
        ::close_range(hold_fd >= 0 ? 4 : 3, ~0U, 0);
        if (relay_to)
            ::execl(exe.c_str(), exe.c_str(), "-e", kRelayScript, relay_port.c_str(), static_cast<char*>(nullptr));
        else ::execl(exe.c_str(), exe.c_str(), "600", static_cast<char*>(nullptr));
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
