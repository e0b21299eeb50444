// The engine's pool behind the C++ interface's kelvo::WorkerPool.
#pragma once

#include "kelvo/kelvo.hpp"
#include "platform/worker_pool.h"

namespace kelvo {

struct WorkerPool::State {
    platform::WorkerPool pool;
    explicit State(unsigned workers) : pool(workers) {}
};

namespace detail {

struct WorkerPoolAccess {
    // The engine's pool of a host's pool (null for a pool whose state could not be made).
    static platform::WorkerPool* of(const WorkerPool& pool) {
        return pool.state_ == nullptr ? nullptr : &pool.state_->pool;
    }
};

}  // namespace detail
}  // namespace kelvo
