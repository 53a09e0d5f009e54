#pragma once
// Running an outside program: argument vector (never a shell), no standard input,
// standard output and error captured, a time limit after which the whole process
// group is killed. The interface exists so tests can hand in canned output.

#include <chrono>
#include <string>
#include <vector>

#include "error/error.h"

namespace lurvik {

struct ProcessRequest {
    // A name without "/" is looked up through PATH; otherwise used as a path.
    std::string program;
    std::vector<std::string> args;  // without the program name
    std::chrono::milliseconds time_limit{5000};
};

struct ProcessOutput {
    bool exited = false;  // ended by exit() rather than by a signal or the time limit
    int exit_status = -1;
    bool timed_out = false;
    std::string stdout_bytes;
    std::string stderr_bytes;

    // The usual meaning of "the program worked": it exited with 0 within its time.
    bool succeeded() const { return exited && exit_status == 0 && !timed_out; }
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // An error means the program could not be started at all (missing, not executable).
    virtual Result<ProcessOutput> run(const ProcessRequest& request) = 0;
};

// Runs real programs. Safe to use from several threads at once: every descriptor it
// creates is close-on-exec, so a program started by another thread inherits none.
class SystemProcessRunner final : public ProcessRunner {
public:
    Result<ProcessOutput> run(const ProcessRequest& request) override;
};

}  // namespace lurvik
