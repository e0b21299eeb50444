// A pool of worker threads that run queued tasks: the chunks of the compression levels, and
// the files of a host that packs many at once, on one set of threads.
//
// Two kinds of task share the workers.  A *work* task (a chunk to encode) never waits for
// anything; a *job* (a whole file to pack) does: it submits work tasks and waits for them.
// Workers take queued work first and a job only when no work is queued, so the files already
// started finish before new ones begin and the memory of the chunks in flight stays bounded.
// A job that waits on a worker runs queued work meanwhile instead of sleeping, so that jobs
// occupying every worker can never wait for each other's chunks for ever.  A thread that is
// not one of the pool's workers waits without working (the pool's size is the number of threads
// that compute), unless the pool has no worker at all: then whoever waits runs the queue.
//
// Starting a thread may fail (a limit on threads, no memory); the pool then works with the
// threads it has, none at all in the worst case, which changes how long the work takes but
// nothing of its results.  Workers get stacks of WORKER_STACK_BYTES rather than the system's
// default (8 MiB on Linux), since their work keeps its data in the heap: many threads then take
// little of the address space.  Tasks belong to whoever submits them, who must wait for each before
// the task's memory goes; nothing here allocates after the threads are started.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kelvo::platform {

struct PoolTask {
    void (*run)(PoolTask& task) = nullptr;  // set by the submitter
    // The pool's, while the task is queued or running.
    PoolTask* next = nullptr;
    bool done = false;
};

enum class TaskKind { work, job };

class WorkerPool {
public:
    // Starts up to `workers` threads (as many as can be started).
    explicit WorkerPool(unsigned workers) noexcept;
    // Lets the workers finish the queued tasks, then ends them.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The threads that run: at most the number asked for.
    unsigned workers() const noexcept { return static_cast<unsigned>(threads_.size()); }

    // The stack of a worker (more under the address sanitizer, whose frames are larger).
#if defined(__SANITIZE_ADDRESS__)
    static constexpr std::size_t WORKER_STACK_BYTES = std::size_t{16} << 20;
#else
    static constexpr std::size_t WORKER_STACK_BYTES = std::size_t{2} << 20;
#endif

    // Queues `task`, which must not be queued already; its `run` is called once, on a worker or
    // on a thread that waits.
    void submit(PoolTask& task, TaskKind kind) noexcept;
    // Returns once `task` has run.  On one of the pool's workers (or on any thread, when the
    // pool has no workers) this runs queued tasks meanwhile, work only (any task, when there are
    // no workers).
    void wait(PoolTask& task) noexcept;

    // Test hook: thread starts fail from the k-th one on (1: every start), process-wide; 0
    // turns it off.  Tests only.
    static void fail_thread_starts_from(unsigned k) noexcept;

private:
    struct Queue {
        PoolTask* first = nullptr;
        PoolTask* last = nullptr;
        bool empty() const { return first == nullptr; }
        void push(PoolTask& task);
        PoolTask* pop();
    };

    void work() noexcept;
    static void* start(void* pool) noexcept;
    // Runs `task` (taken from a queue with the lock held), then marks it done.
    void run_unlocked(PoolTask& task, std::unique_lock<std::mutex>& lock) noexcept;
    bool on_worker() const noexcept;

    std::mutex mutex_;
    std::condition_variable queued_;    // a task was queued, or the pool stops
    std::condition_variable finished_;  // a task is done
    Queue work_;
    Queue jobs_;
    bool stopping_ = false;
    std::vector<pthread_t> threads_;
};

}  // namespace kelvo::platform
