/*
 * Raises the process-wide pthread default stack size when it is smaller than wanted, and leaves it
 * alone when a step fails.
 */
#include "os/thread_stack.h"

#include <pthread.h>

namespace lurvik {

void use_thread_stack_default() {
    pthread_attr_t attr;
    if (::pthread_getattr_default_np(&attr) != 0) return;
    std::size_t size = 0;
    if (::pthread_attr_getstacksize(&attr, &size) == 0 && size < kThreadStackBytes &&
        ::pthread_attr_setstacksize(&attr, kThreadStackBytes) == 0)
        ::pthread_setattr_default_np(&attr);
    ::pthread_attr_destroy(&attr);
}

}  // namespace lurvik
