#pragma once
// How long filter drivers' long-running processes live. git starts one per command and ends it
// with the command; here one is started per operation, at the first file it filters, and ended
// when the operation's scope ends. A scope within another on the same thread adds nothing: the
// outermost keeps the processes. Without a scope on the thread a process serves one file.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "git_ops/repository/filter_process.h"

namespace lurvik {

class FilterProcessScope {
public:
    FilterProcessScope();
    ~FilterProcessScope();
    FilterProcessScope(const FilterProcessScope&) = delete;
    FilterProcessScope& operator=(const FilterProcessScope&) = delete;

    // The scope that keeps this thread's processes; none outside every scope.
    static FilterProcessScope* current();

    // The usable process of `command` started in `dir`, if this scope keeps one.
    FilterProcess* find(const std::string& command, const std::filesystem::path& dir);
    // Keeps `process` (in place of one out of step) and answers it.
    FilterProcess* keep(const std::string& command, const std::filesystem::path& dir,
                        std::unique_ptr<FilterProcess> process);

private:
    bool outermost_;
    std::map<std::string, std::unique_ptr<FilterProcess>> processes_;
};

}  // namespace lurvik
