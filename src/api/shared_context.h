// The process-wide context behind the exported C functions, and the rule of one operation at a
// time.
//
// The exported operations share one context.  A call from another thread while an operation
// runs waits for it to end; a call made on the thread that runs an operation (from inside a
// prompt handler) is refused, since the operation in progress holds the state.
#pragma once

#include <mutex>

#include "api/context.h"

namespace kelvo::engine {

struct SharedContext {
    platform::Platform platform;
    Context context{platform};
    std::mutex mutex;
};

// The shared context, made on first use.
SharedContext& shared_context();
// The shared context if anything has made it yet, else null.
SharedContext* existing_shared_context();
// Frees the shared context when the library is unloaded, unless an operation still holds it.
void release_shared_context();

// Holds the shared context for one exported operation.  `acquired()` is false when the calling
// thread already runs one; the caller then returns RESULT_OTHER_ERROR and touches nothing.
class SharedOperation {
public:
    SharedOperation();
    // Does not wait: not acquired when another thread runs an operation.
    explicit SharedOperation(std::try_to_lock_t);
    ~SharedOperation();
    SharedOperation(const SharedOperation&) = delete;
    SharedOperation& operator=(const SharedOperation&) = delete;

    bool acquired() const { return acquired_; }
    Context& context() { return shared_context().context; }

private:
    bool acquired_ = false;
};

}  // namespace kelvo::engine
