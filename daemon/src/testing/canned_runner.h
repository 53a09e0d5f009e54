#pragma once
// A process runner that answers from a table instead of starting programs, and remembers what
// it was asked to run.

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/process_runner.h"

namespace lurvik::testing {

class CannedRunner final : public ProcessRunner {
public:
    // The answer per program path; a program not listed gets `any_program`, else it cannot be
    // started (ENOENT).
    std::map<std::string, Result<ProcessOutput>> answers;
    std::optional<Result<ProcessOutput>> any_program;

    Result<ProcessOutput> run(const ProcessRequest& request) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(request);
        if (auto it = answers.find(request.program); it != answers.end()) return it->second;
        if (any_program) return *any_program;
        return unexpected(DaemonError::from_errno(ENOENT));
    }
    std::vector<ProcessRequest> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // A run that ended with `status` after printing `out`.
    static ProcessOutput exited(int status, std::string out) {
        ProcessOutput o;
        o.exited = true;
        o.exit_status = status;
        o.stdout_bytes = std::move(out);
        return o;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ProcessRequest> calls_;
};

}  // namespace lurvik::testing
