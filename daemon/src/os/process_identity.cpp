#include "os/process_identity.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace lurvik {

std::optional<ProcessIdentity> process_identity(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // The command name (field 2) may hold spaces and parentheses: the fields after it follow the last ')'.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    // The state (field 3), the kernel's flags (field 9), the start time (field 22).
    std::string state;
    std::string field;
    unsigned long flags = 0;
    if (!(fields >> state)) return std::nullopt;
    for (int i = 4; i <= 8; ++i)
        if (!(fields >> field)) return std::nullopt;
    if (!(fields >> flags)) return std::nullopt;
    for (int i = 10; i <= 21; ++i)
        if (!(fields >> field)) return std::nullopt;
    std::uint64_t start = 0;
    if (!(fields >> start)) return std::nullopt;
    // A process killed keeps its id and start time until its parent reaps it (state Z), and
    // while it is torn down (exiting): it runs nothing of its own again.
    constexpr unsigned long kExiting = 0x4;  // PF_EXITING
    if (state == "Z" || state == "X" || (flags & kExiting) != 0) return std::nullopt;
    return ProcessIdentity{pid, start};
}

std::string process_record_name(const ProcessIdentity& maker, std::uint64_t id) {
    return fmt::format("{}-{}-{}", maker.pid, maker.start_ticks, id);
}

bool made_by_ended_process(std::string_view record_name) {
    const std::string name(record_name);
    ProcessIdentity maker;
    unsigned long start = 0;
    unsigned long long id = 0;
    if (std::sscanf(name.c_str(), "%d-%lu-%llu", &maker.pid, &start, &id) != 3) return false;
    maker.start_ticks = start;
    // Still running (this process among them): what it records is in use.
    return process_identity(maker.pid) != maker;
}

ProcessIdentity this_process_identity() {
    // Looked up again in a child forked since: it would otherwise name its parent.
    static std::mutex mu;
    static ProcessIdentity self;
    std::lock_guard lock(mu);
    if (self.pid != ::getpid()) self = process_identity(::getpid()).value_or(ProcessIdentity{::getpid(), 0});
    return self;
}

}  // namespace lurvik
