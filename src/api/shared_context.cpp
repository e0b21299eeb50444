// The shared context is made on first use and freed by the library's unload hook, after WEP
// has released what the match finder held; it is no static object, so that its lifetime does
// not depend on the order in which the process runs its exit handlers.
#include "api/shared_context.h"

#include <atomic>

namespace kelvo::engine {
namespace {
thread_local bool t_running_operation = false;
std::atomic<SharedContext*> g_shared{nullptr};
std::mutex g_creation;
}  // namespace

SharedContext& shared_context() {
    SharedContext* shared = g_shared.load(std::memory_order_acquire);
    if (shared != nullptr) return *shared;
    std::lock_guard<std::mutex> lock(g_creation);
    shared = g_shared.load(std::memory_order_relaxed);
    if (shared == nullptr) {
        shared = new SharedContext;
        g_shared.store(shared, std::memory_order_release);
    }
    return *shared;
}

SharedContext* existing_shared_context() { return g_shared.load(std::memory_order_acquire); }

void release_shared_context() {
    std::lock_guard<std::mutex> lock(g_creation);
    SharedContext* shared = g_shared.load(std::memory_order_acquire);
    if (shared == nullptr || t_running_operation) return;
    if (!shared->mutex.try_lock()) return;  // another thread is inside an operation: leave it be
    g_shared.store(nullptr, std::memory_order_release);
    shared->mutex.unlock();
    delete shared;
}

SharedOperation::SharedOperation() {
    if (t_running_operation) return;
    shared_context().mutex.lock();
    t_running_operation = true;
    acquired_ = true;
}

SharedOperation::SharedOperation(std::try_to_lock_t) {
    if (t_running_operation) return;
    if (!shared_context().mutex.try_lock()) return;
    t_running_operation = true;
    acquired_ = true;
}

SharedOperation::~SharedOperation() {
    if (!acquired_) return;
    t_running_operation = false;
    shared_context().mutex.unlock();
}

}  // namespace kelvo::engine
