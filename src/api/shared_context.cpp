#include "api/shared_context.h"

namespace kelvo::engine {
namespace {
thread_local bool t_running_operation = false;
}

SharedContext& shared_context() {
    // Never destroyed: WEP runs from the library's unload hook and still needs it.
    static SharedContext* shared = new SharedContext;
    return *shared;
}

SharedOperation::SharedOperation() {
    if (t_running_operation) return;
    shared_context().mutex.lock();
    t_running_operation = true;
    acquired_ = true;
}

SharedOperation::~SharedOperation() {
    if (!acquired_) return;
    t_running_operation = false;
    shared_context().mutex.unlock();
}

}  // namespace kelvo::engine
