/*
 * Gives the allocator's free pages back to the system, with one process-wide time of the last
 * attempt that threads claim by compare-and-swap.
 */
#include "os/freed_memory.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace lurvik {

unsigned long long allocator_free_bytes() { return ::mallinfo2().fordblks; }

bool return_freed_memory() {
    constexpr unsigned long long kWorthReturning = 8ull << 20;
    static std::atomic<std::int64_t> last_ms{0};
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::int64_t last = last_ms.load();
    if (now - last < kReturnSpacing.count()) return false;
    // Another thread is returning them now.
    if (!last_ms.compare_exchange_strong(last, now)) return true;
    // The time slot is already claimed: finding too little to return still holds back callers for
    // 200 ms.
    if (allocator_free_bytes() < kWorthReturning) return true;
    ::malloc_trim(0);
    return true;
}

}  // namespace lurvik
