#pragma once
// Handing memory the allocator keeps after a large piece of work back to the system.

#include <chrono>

namespace lurvik {

// After a request: when the allocator holds more than 8 MiB of free memory (across every
// thread's pool), its free pages are returned, at most once every 200 ms. Without this a few
// large computations or answers leave the resident size at their peak for good, each worker
// thread keeping its own pool. What a request freed is a better measure than its answer's
// size, which compression and kept answers make small. False when held back by the spacing:
// the caller asks again once it has passed (kReturnSpacing), or what the last requests of a
// burst freed stays held while the daemon is idle.
bool return_freed_memory();
inline constexpr std::chrono::milliseconds kReturnSpacing{200};

// Bytes the allocator holds free, across every thread's pool.
unsigned long long allocator_free_bytes();

}  // namespace lurvik
