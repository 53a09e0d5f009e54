#pragma once
// Handing memory the allocator keeps after a large piece of work back to the system.

namespace lurvik {

// After a request: when the allocator holds more than 8 MiB of free memory (across every
// thread's pool), its free pages are returned, at most once every 200 ms. Without this a few
// large computations or answers leave the resident size at their peak for good, each worker
// thread keeping its own pool. What a request freed is a better measure than its answer's
// size, which compression and kept answers make small.
void return_freed_memory();

// Bytes the allocator holds free, across every thread's pool.
unsigned long long allocator_free_bytes();

}  // namespace lurvik
