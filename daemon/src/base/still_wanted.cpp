/*
 * Keeps a per-thread pointer to the innermost scope's predicate; each scope restores the outer
 * one, so scopes must end in reverse order on their own thread.
 */
#include "base/still_wanted.h"

namespace lurvik {

namespace {
thread_local const std::function<bool()>* current = nullptr;
}  // namespace

StillWantedScope::StillWantedScope(std::function<bool()> wanted) : wanted_(std::move(wanted)), outer_(current) {
    current = &wanted_;
}

StillWantedScope::~StillWantedScope() { current = outer_; }

// An empty function counts as wanted, since calling it would throw.
bool still_wanted() { return current == nullptr || !*current || (*current)(); }

}  // namespace lurvik
