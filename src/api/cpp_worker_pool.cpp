// kelvo::WorkerPool: the engine's worker pool for hosts, with the parallel loop of run().
//
// run() hands the pool `at_once` jobs, each of which takes the next index until none is left;
// the tasks' own packs put their chunks on the same pool as work, which the workers take
// before further jobs.  Exceptions stay inside the job that caught them: the first is kept and
// thrown on the calling thread once every job has ended.
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "api/worker_pool_access.h"

namespace kelvo {
namespace {

unsigned processors() { return std::max(1u, std::thread::hardware_concurrency()); }

struct Loop {
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    const std::function<void(std::size_t)>* task = nullptr;
    std::mutex mutex;
    std::exception_ptr first_failure;

    void take_indexes() noexcept {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                (*task)(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!first_failure) first_failure = std::current_exception();
            }
        }
    }
};

struct LoopJob : platform::PoolTask {
    Loop* loop = nullptr;
    LoopJob() {
        run = [](platform::PoolTask& t) { static_cast<LoopJob&>(t).loop->take_indexes(); };
    }
};

}  // namespace

WorkerPool::WorkerPool(unsigned workers) noexcept {
    if (workers == 0) workers = processors();
    state_ = new (std::nothrow) State(std::min(workers, MAX_THREADS));
}

WorkerPool::~WorkerPool() { delete state_; }

unsigned WorkerPool::workers() const noexcept { return state_ == nullptr ? 0 : state_->pool.workers(); }

void WorkerPool::run(std::size_t count, unsigned at_once, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    Loop loop;
    loop.count = count;
    loop.task = &task;
    platform::WorkerPool* pool = detail::WorkerPoolAccess::of(*this);
    if (pool == nullptr) {
        loop.take_indexes();
    } else {
        unsigned jobs = at_once != 0 ? at_once : std::max(1u, pool->workers());
        jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, count));
        std::vector<LoopJob> runners(jobs);
        for (LoopJob& r : runners) {
            r.loop = &loop;
            pool->submit(r, platform::TaskKind::job);
        }
        for (LoopJob& r : runners) pool->wait(r);
    }
    if (loop.first_failure) std::rethrow_exception(loop.first_failure);
}

}  // namespace kelvo
