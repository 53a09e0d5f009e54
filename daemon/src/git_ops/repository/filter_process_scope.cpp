/*
 * Keeps filter processes by command and folder for as long as the thread's outermost scope lives.
 * Nested scopes leave the thread's pointer alone, so current() leads to the outermost one, whose
 * map ends the processes when it is destroyed.
 */
#include "git_ops/repository/filter_process_scope.h"

namespace lurvik {

namespace {

thread_local FilterProcessScope* outermost_scope = nullptr;

std::string key_of(const std::string& command, const std::filesystem::path& dir) {
    // No path contains a NUL, so two different pairs cannot join into the same key.
    return dir.string() + '\0' + command;
}

}  // namespace

FilterProcessScope::FilterProcessScope() : outermost_(outermost_scope == nullptr) {
    if (outermost_) outermost_scope = this;
}

FilterProcessScope::~FilterProcessScope() {
    if (outermost_) outermost_scope = nullptr;
}

FilterProcessScope* FilterProcessScope::current() { return outermost_scope; }

FilterProcess* FilterProcessScope::find(const std::string& command, const std::filesystem::path& dir) {
    const auto it = processes_.find(key_of(command, dir));
    return it != processes_.end() && it->second->usable() ? it->second.get() : nullptr;
}

FilterProcess* FilterProcessScope::keep(const std::string& command, const std::filesystem::path& dir,
                                        std::unique_ptr<FilterProcess> process) {
    auto& slot = processes_[key_of(command, dir)];
    // Destroys the process held before, so pointers to it end here.
    slot = std::move(process);
    return slot.get();
}

}  // namespace lurvik
