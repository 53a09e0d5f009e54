/*
 * Tests a process id in narrowing steps: a plausible number, then the owner of its /proc entry,
 * then the name of its executable. An owner or executable link that cannot be read counts as no.
 */
#include "os/daemon_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/file_io.h"

namespace lurvik {

bool is_daemon_process_of_this_user(std::int64_t pid) {
    if (pid <= 1 || pid == ::getpid()) return false;
    std::int64_t pid_max = 4194304;
    if (auto text = read_whole_file("/proc/sys/kernel/pid_max")) {
        try {
            // An unreadable or unparsable limit leaves the default above in force.
            pid_max = std::stoll(*text);
        } catch (...) {}
    }
    if (pid > pid_max) return false;
    auto proc = fmt::format("/proc/{}", pid);
    struct stat st {};
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
    char buf[4096];
    ssize_t n = ::readlink((proc + "/exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    std::string exe(buf, static_cast<std::size_t>(n));
    // The kernel appends this to the link once the running file is unlinked, so
    // "/opt/lurvik-daemon (deleted)" still matches by name.
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        exe.resize(exe.size() - kDeleted.size());
    return std::filesystem::path(exe).filename() == "lurvik-daemon";
}

}  // namespace lurvik
