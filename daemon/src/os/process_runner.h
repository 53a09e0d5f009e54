#pragma once
// Running an outside program: argument vector (never a shell), no standard input unless
// given, standard output and error captured, a time limit after which the whole process
// group is killed. A run is over when the program ends: its output is what it wrote by then,
// and a child it left running (holding the streams or not) is left alone: what it writes later
// is read and dropped (os/output_drain.h), never met by a closed pipe. A program can also be
// started to be spoken with while it runs (os/running_process.h). The interface exists so
// tests can hand in canned output.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/error.h"
#include "os/running_process.h"

namespace lurvik {

struct ProcessRequest {
    // A name without "/" is looked up through PATH; otherwise used as a path.
    std::string program;
    std::vector<std::string> args;  // without the program name
    std::chrono::milliseconds time_limit{5000};
    // The folder the program starts in; the daemon's own when none.
    std::optional<std::filesystem::path> working_dir{};
    // Variables set (or replaced) on top of the daemon's environment.
    std::vector<std::pair<std::string, std::string>> environment{};
    // What the program reads on its standard input; empty input when none.
    std::string input{};
    // Standard output goes where standard error goes, as one stream in stderr_bytes (in the
    // order the program wrote it).
    bool stdout_to_stderr = false;
    // At most this many bytes of each stream are kept: the first and the last halves, with the
    // count of those left out between them.
    std::size_t output_limit = std::numeric_limits<std::size_t>::max();
    // Asked every 100 ms or so; once it answers false the whole process group is killed.
    std::function<bool()> still_wanted{};
};

struct ProcessOutput {
    bool exited = false;  // ended by exit() rather than by a signal or the time limit
    int exit_status = -1;
    bool timed_out = false;
    bool abandoned = false;  // killed because it was no longer wanted
    std::string stdout_bytes;
    std::string stderr_bytes;
    // Bytes of each stream left out by the request's output_limit.
    std::size_t stdout_left_out = 0;
    std::size_t stderr_left_out = 0;

    // The usual meaning of "the program worked": it exited with 0 within its time.
    bool succeeded() const { return exited && exit_status == 0 && !timed_out; }
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // An error means the program could not be started at all (missing, not executable).
    virtual Result<ProcessOutput> run(const ProcessRequest& request) = 0;
    // Starts the program to be spoken with (program, args, working_dir, environment and
    // still_wanted of the request count; each exchange has its own deadline). An error means it
    // could not be started; a runner that starts nothing this way says so.
    virtual Result<std::unique_ptr<RunningProcess>> start(const ProcessRequest& request);
};

// Runs real programs. Safe to use from several threads at once: every descriptor it
// creates is close-on-exec, so a program started by another thread inherits none.
class SystemProcessRunner final : public ProcessRunner {
public:
    Result<ProcessOutput> run(const ProcessRequest& request) override;
    Result<std::unique_ptr<RunningProcess>> start(const ProcessRequest& request) override;
};

}  // namespace lurvik
