#include "os/process_identity.h"

#include <unistd.h>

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

ProcessIdentity this_process_identity() {
    static const ProcessIdentity self = process_identity(::getpid()).value_or(ProcessIdentity{::getpid(), 0});
    return self;
}

}  // namespace lurvik
