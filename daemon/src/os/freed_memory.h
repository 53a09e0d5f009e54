#pragma once
// Handing memory the allocator keeps after a large piece of work back to the system.

#include <cstddef>

namespace lurvik {

// After an answer of `bytes`: from 1 MiB on, the allocator's free pages (in every thread's
// pool) are returned, at most once every 200 ms. Without this a few large answers leave the
// resident size at their peak for good, each worker thread keeping its own pool.
void return_freed_memory_after(std::size_t bytes);

}  // namespace lurvik
