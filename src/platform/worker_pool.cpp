// The worker pool: two queues under one lock, one condition for new tasks and one for done ones.
//
// Tasks are few and long (a chunk takes milliseconds), so one mutex and a broadcast on every
// finished task cost nothing measurable; what matters is that no task is ever lost or run
// twice, and that a waiting job keeps the queue moving.
#include "platform/worker_pool.h"

#include <atomic>

namespace kelvo::platform {
namespace {

// The pool whose worker this thread is, if any.
thread_local const WorkerPool* current_pool = nullptr;

std::atomic<unsigned> thread_starts{0};
std::atomic<unsigned> fail_starts_from{0};

bool thread_start_allowed() {
    const unsigned from = fail_starts_from.load();
    const unsigned n = ++thread_starts;
    return from == 0 || n < from;
}

}  // namespace

void WorkerPool::Queue::push(PoolTask& task) {
    task.next = nullptr;
    if (last == nullptr)
        first = &task;
    else
        last->next = &task;
    last = &task;
}

PoolTask* WorkerPool::Queue::pop() {
    PoolTask* task = first;
    if (task == nullptr) return nullptr;
    first = task->next;
    if (first == nullptr) last = nullptr;
    task->next = nullptr;
    return task;
}

void WorkerPool::fail_thread_starts_from(unsigned k) noexcept {
    thread_starts = 0;
    fail_starts_from = k;
}

WorkerPool::WorkerPool(unsigned workers) noexcept {
    try {
        threads_.reserve(workers);
    } catch (...) {
        return;  // no memory for the list: no workers, the waiting threads do the work
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return;
    pthread_attr_setstacksize(&attributes, WORKER_STACK_BYTES);
    for (unsigned i = 0; i < workers; ++i) {
        if (!thread_start_allowed()) break;
        pthread_t thread;
        if (pthread_create(&thread, &attributes, &WorkerPool::start, this) != 0) break;  // no more threads
        threads_.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
}

void* WorkerPool::start(void* pool) noexcept {
    static_cast<WorkerPool*>(pool)->work();
    return nullptr;
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (pthread_t t : threads_) pthread_join(t, nullptr);
}

bool WorkerPool::on_worker() const noexcept { return current_pool == this; }

void WorkerPool::submit(PoolTask& task, TaskKind kind) noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task.done = false;
        (kind == TaskKind::work ? work_ : jobs_).push(task);
    }
    queued_.notify_one();
    // A job waiting on a worker takes up work too.
    if (kind == TaskKind::work) finished_.notify_all();
}

void WorkerPool::run_unlocked(PoolTask& task, std::unique_lock<std::mutex>& lock) noexcept {
    lock.unlock();
    task.run(task);
    lock.lock();
    // The submitter may free the task as soon as it sees it done: nothing touches it after this.
    task.done = true;
    finished_.notify_all();
}

void WorkerPool::wait(PoolTask& task) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool alone = threads_.empty();
    const bool helps = alone || on_worker();
    while (!task.done) {
        PoolTask* next = helps ? work_.pop() : nullptr;
        if (next == nullptr && alone) next = jobs_.pop();
        if (next != nullptr) {
            run_unlocked(*next, lock);
            continue;
        }
        finished_.wait(lock);
    }
}

void WorkerPool::work() noexcept {
    current_pool = this;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        PoolTask* next = work_.pop();
        if (next == nullptr) next = jobs_.pop();
        if (next != nullptr) {
            run_unlocked(*next, lock);
            continue;
        }
        if (stopping_) return;
        queued_.wait(lock);
    }
}

}  // namespace kelvo::platform
