#include "os/process_identity.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "os/dir_listing.h"

namespace lurvik {

namespace {

// A task's state (field 3), kernel flags (field 9) and start time (field 22), from its stat file.
struct TaskStat {
    std::string state;
    unsigned long flags = 0;
    std::uint64_t start = 0;
    // Killed and not yet reaped (a zombie), or being torn down: it runs nothing of its own again.
    bool ended() const {
        constexpr unsigned long kExiting = 0x4;  // PF_EXITING
        return state == "Z" || state == "X" || (flags & kExiting) != 0;
    }
};

std::optional<TaskStat> read_task_stat(const std::string& file) {
    std::ifstream in(file);
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // The command name (field 2) may hold spaces and parentheses: the fields after it follow the last ')'.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    TaskStat out;
    std::string field;
    if (!(fields >> out.state)) return std::nullopt;
    for (int i = 4; i <= 8; ++i)
        if (!(fields >> field)) return std::nullopt;
    if (!(fields >> out.flags)) return std::nullopt;
    for (int i = 10; i <= 21; ++i)
        if (!(fields >> field)) return std::nullopt;
    if (!(fields >> out.start)) return std::nullopt;
    return out;
}

}  // namespace

std::optional<ProcessIdentity> process_identity(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string dir = "/proc/" + std::to_string(pid);
    auto main = read_task_stat(dir + "/stat");
    if (!main) return std::nullopt;
    // A process killed keeps its id and start time until its parent reaps it. Its first thread
    // alone may have ended while others run: the process has ended once all have.
    if (main->ended()) {
        bool running = false;
        for_each_dir_entry(dir + "/task", [&](const std::string& task) {
            auto t = read_task_stat(dir + "/task/" + task + "/stat");
            running = t && !t->ended();
            return !running;
        });
        if (!running) return std::nullopt;
    }
    return ProcessIdentity{pid, main->start};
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
