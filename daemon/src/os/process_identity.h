#pragma once
// A process as no other, earlier or later, can be: its id with its start time (in clock ticks
// after boot, as /proc gives it), so that an id used again names another process.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lurvik {

struct ProcessIdentity {
    pid_t pid = 0;
    std::uint64_t start_ticks = 0;
    bool operator==(const ProcessIdentity&) const = default;
};

// Of this process (of the child, in a process forked since it was first asked).
ProcessIdentity this_process_identity();
// Of a running process; none when no process has that id, or it has ended (killed and not yet
// reaped, or being torn down).
std::optional<ProcessIdentity> process_identity(pid_t pid);

// The name of a record a process keeps in a folder of such records: its maker and a number of
// the maker's own, so that a later start can tell whose it is.
std::string process_record_name(const ProcessIdentity& maker, std::uint64_t id);
// Whether a record so named was made by a process that has ended, so what it records is no
// longer in use; false for a name of another form.
bool made_by_ended_process(std::string_view record_name);

}  // namespace lurvik
