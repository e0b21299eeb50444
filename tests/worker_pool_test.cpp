// The worker pool: every task runs once; jobs that fill every worker and wait for their own
// work still finish; a pool whose threads could not all be started works with those it has,
// and one with none runs everything on the thread that waits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/worker_pool.h"

namespace {

using kelvo::platform::PoolTask;
using kelvo::platform::TaskKind;
using kelvo::platform::WorkerPool;

struct CountingTask : PoolTask {
    std::atomic<int>* runs = nullptr;
    std::thread::id ran_on;
    CountingTask() {
        run = [](PoolTask& t) {
            auto& self = static_cast<CountingTask&>(t);
            self.ran_on = std::this_thread::get_id();
            ++*self.runs;
        };
    }
};

TEST(WorkerPool, RunsEveryTaskOnce) {
    WorkerPool pool(4);
    EXPECT_EQ(pool.workers(), 4u);
    std::atomic<int> runs{0};
    std::vector<CountingTask> tasks(1000);
    for (auto& t : tasks) {
        t.runs = &runs;
        pool.submit(t, TaskKind::work);
    }
    for (auto& t : tasks) pool.wait(t);
    EXPECT_EQ(runs.load(), 1000);
    for (auto& t : tasks) EXPECT_TRUE(t.done);
}

// A job that hands out work and waits for it, as a file's pack does with its chunks.
struct FileJob : PoolTask {
    WorkerPool* pool = nullptr;
    std::atomic<int>* runs = nullptr;
    std::vector<CountingTask> work = std::vector<CountingTask>(10);
    FileJob() {
        run = [](PoolTask& t) {
            auto& self = static_cast<FileJob&>(t);
            for (auto& w : self.work) {
                w.runs = self.runs;
                self.pool->submit(w, TaskKind::work);
            }
            for (auto& w : self.work) self.pool->wait(w);
        };
    }
};

TEST(WorkerPool, JobsOnEveryWorkerWaitingForTheirWorkStillFinish) {
    // More jobs than workers: every worker holds a job that waits, so only the waiting jobs
    // themselves can run the work.
    WorkerPool pool(2);
    std::atomic<int> runs{0};
    std::vector<FileJob> jobs(6);
    for (auto& j : jobs) {
        j.pool = &pool;
        j.runs = &runs;
        pool.submit(j, TaskKind::job);
    }
    for (auto& j : jobs) pool.wait(j);
    EXPECT_EQ(runs.load(), 60);
}

TEST(WorkerPool, WithoutThreadsTheWaitingThreadRunsTheTasks) {
    WorkerPool::fail_thread_starts_from(1);
    WorkerPool pool(3);
    WorkerPool::fail_thread_starts_from(0);
    EXPECT_EQ(pool.workers(), 0u);
    std::atomic<int> runs{0};
    FileJob job;
    job.pool = &pool;
    job.runs = &runs;
    pool.submit(job, TaskKind::job);
    pool.wait(job);
    EXPECT_EQ(runs.load(), 10);
    for (auto& w : job.work) EXPECT_EQ(w.ran_on, std::this_thread::get_id());
}

TEST(WorkerPool, WorksWithTheThreadsThatCouldBeStarted) {
    WorkerPool::fail_thread_starts_from(3);
    WorkerPool pool(8);
    WorkerPool::fail_thread_starts_from(0);
    EXPECT_EQ(pool.workers(), 2u);
    std::atomic<int> runs{0};
    std::vector<CountingTask> tasks(50);
    for (auto& t : tasks) {
        t.runs = &runs;
        pool.submit(t, TaskKind::work);
    }
    for (auto& t : tasks) pool.wait(t);
    EXPECT_EQ(runs.load(), 50);
    // A thread that is not one of the workers only waited: the workers did the work.
    for (auto& t : tasks) EXPECT_NE(t.ran_on, std::this_thread::get_id());
}

}  // namespace
