/*
 * Starts a detached pthread and hands it a heap-allocated task through a raw pointer. The starter
 * owns the task until pthread_create succeeds; thread_main then holds it in a unique_ptr, which
 * frees it once the body has ended.
 */
#include "os/detached_thread.h"

#include <pthread.h>

#include <fmt/format.h>
#include <cstring>
#include <memory>

#include "os/thread_stack.h"

namespace lurvik {
namespace {

struct ThreadTask {
    std::string name;
    std::function<void()> body;
};

void* thread_main(void* arg) {
    std::unique_ptr<ThreadTask> task(static_cast<ThreadTask*>(arg));
    ::pthread_setname_np(::pthread_self(), task->name.c_str());
    try {
        task->body();
    } catch (...) {
        // A detached thread ends quietly; whoever it served simply stops hearing from it.
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> start_detached_thread(const std::string& name, std::function<void()> body) {
    // Linux allows 15 bytes and a terminator; a longer name would be refused and not set at all.
    auto task = std::make_unique<ThreadTask>(ThreadTask{name.substr(0, 15), std::move(body)});
    pthread_attr_t attr;
    if (int rc = ::pthread_attr_init(&attr); rc != 0) return std::string(std::strerror(rc));
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setstacksize(&attr, kThreadStackBytes);
    pthread_t thread;
    int rc = ::pthread_create(&thread, &attr, thread_main, task.get());
    ::pthread_attr_destroy(&attr);
    // No thread took the task in this case, so the unique_ptr still frees it here.
    if (rc != 0) return fmt::format("{} (os error {})", std::strerror(rc), rc);
    static_cast<void>(task.release());  // the thread owns it now
    return std::nullopt;
}

}  // namespace lurvik
