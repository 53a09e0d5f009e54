#pragma once
// The output streams of programs that ended while something they left running (a hook's
// background job, a daemon git started) still holds them. Closing our end would kill that job
// with SIGPIPE at its next write, which it never gets where the program's output goes to a file
// or a terminal; so what it writes is read and dropped, on one thread for all of them, until
// the last writer closes the stream. Nothing waits for it.

namespace lurvik {

// Takes `fd` (the read end of a pipe): read and dropped until its writers are gone, then closed.
void drain_until_closed(int fd);

}  // namespace lurvik
