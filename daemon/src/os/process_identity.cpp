#include "os/process_identity.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>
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
    std::string field;
    // Fields 3 to 21, then the start time (field 22).
    for (int i = 3; i <= 21; ++i)
        if (!(fields >> field)) return std::nullopt;
    std::uint64_t start = 0;
    if (!(fields >> start)) return std::nullopt;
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
    static const ProcessIdentity self = process_identity(::getpid()).value_or(ProcessIdentity{::getpid(), 0});
    return self;
}

}  // namespace lurvik
