#include "os/freed_memory.h"

#include <malloc.h>

#include <atomic>
#include <chrono>

namespace lurvik {

void return_freed_memory_after(std::size_t bytes) {
    constexpr std::size_t kLarge = 1 << 20;
    constexpr std::int64_t kSpacingMs = 200;
    if (bytes < kLarge) return;
    static std::atomic<std::int64_t> last_ms{0};
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::int64_t last = last_ms.load();
    if (now - last < kSpacingMs || !last_ms.compare_exchange_strong(last, now)) return;
    ::malloc_trim(0);
}

}  // namespace lurvik
