/*
 * Checks the job contract between owner and worker, the pool's limits and shutdown, and how
 * RunOnce passes arguments and results. The pool tests feed TraceJobs that share one Trace, and a
 * semaphore used as a gate holds jobs inside work while the test looks at the counters. A job must
 * be waited for before its results are read, since the wait is what orders the worker's writes
 * before the test's reads. Pool lifetime is seen through a weak reference.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <mutex>
#include <vector>
#include "copycore/threads/RunOnce.h"
#include "copycore/threads/ThreadPool.h"
#include "tests/support/TestSupport.h"
#include "platform/system/String.h"

namespace {

// Records the order in which jobs ran and how many ran at once.
struct Trace {
    // Guards order only; the two counters are atomic, so a test can poll them while jobs are
    // blocked.
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
};

class TraceJob : public PoolJob {
public:
    TraceJob(Trace* t, int id, Ref<Sem> gate = nullptr) : trace(t), id(id), gate(gate) {}
    std::atomic<int> runs{0};

protected:
    void work() override {
        int now = ++trace->running;
        int p = trace->peak.load();
        // A failed exchange reloads p, so the loop ends as soon as another job has stored a peak
        // at least as high. With now 2 and a peak already at 3 nothing is stored.
        while (now > p && !trace->peak.compare_exchange_weak(p, now)) {}
        // The job is already counted as running here, so a shut gate keeps it visible to the test.
        if (gate) gate->wait();
        {
            std::lock_guard<std::mutex> g(trace->m);
            trace->order.push_back(id);
        }
        ++runs;
        --trace->running;
    }

private:
    Trace* trace;
    int id;
    Ref<Sem> gate;
};

// Waits until the pool has been freed, which needs every worker to have ended.
bool poolGone(const WeakRef<ThreadPool>& weak) {
    return testsupport::waitUntil([&] { return !weak.get(); }, testsupport::HANG_MS, 5);
}

class Worker : public virtual Object {
public:
    // Both the result and the stored square depend on v, so a job given the wrong argument shows
    // up in either.
    bool square(u32 v) {
        std::lock_guard<std::mutex> g(m);
        seen.push_back(v * v);
        return v % 2 == 0;
    }
    Ref<String> name(u32 v) { return String::create(v == 7 ? "seven" : "other"); }
    std::mutex m;
    std::vector<u32> seen;
};

}  // namespace

TEST(ThreadPool, OneWorkerRunsJobsInTheirOrder) {
    Trace t;
    Ref<ThreadPool> pool = ThreadPool::create(1);
    ASSERT_TRUE(pool);
    std::vector<Ref<TraceJob>> jobs;
    for (int i = 0; i < 3; ++i) jobs.push_back(makeRef<TraceJob>(&t, i));
    for (auto& j : jobs) pool->add(j);
    for (auto& j : jobs) j->waitDone();
    // Read without the mutex: the waits have returned, so no job is still appending.
    EXPECT_EQ(t.order, (std::vector<int>{0, 1, 2}));
    pool->shutdown();
}

TEST(ThreadPool, EveryJobRunsOnceAndAtMostNAtATime) {
    Trace t;
    const u32 n = 3;
    Ref<ThreadPool> pool = ThreadPool::create(n);
    EXPECT_EQ(pool->workerCount(), n);
    Ref<Sem> gate = Sem::create(0);
    std::vector<Ref<TraceJob>> jobs;
    for (int i = 0; i < 40; ++i) jobs.push_back(makeRef<TraceJob>(&t, i, gate));
    for (auto& j : jobs) pool->add(j);
    // With the gate shut, n jobs are inside and the rest wait in the queue.
    testsupport::waitUntil([&] { return t.running.load() >= int(n); }, testsupport::HANG_MS, 2);
    // Leaves time for a fourth job to slip in, which the next check would catch.
    Thd::sleep(20);
    EXPECT_EQ(t.running.load(), int(n));
    // One post for each of the 40 jobs, as each takes the gate once.
    gate->post(40);
    for (auto& j : jobs) j->waitDone();
    EXPECT_LE(t.peak.load(), int(n));
    for (auto& j : jobs) EXPECT_EQ(j->runs.load(), 1);
    EXPECT_EQ(t.order.size(), 40u);

    // A job is reused for another run (its gate opened once more).
    gate->post();
    pool->add(jobs[0]);
    jobs[0]->waitDone();
    EXPECT_EQ(jobs[0]->runs.load(), 2);
    pool->shutdown();
}

TEST(ThreadPool, ShutdownEndsIdleWorkersAndLaterJobsNeverRun) {
    Trace t;
    WeakRef<ThreadPool> weak;
    Ref<TraceJob> late = makeRef<TraceJob>(&t, 9);
    {
        Ref<ThreadPool> pool = ThreadPool::create(4);
        weak = WeakRef<ThreadPool>(pool);
        pool->shutdown();
        EXPECT_EQ(pool->workerCount(), 0u);
        pool->add(late);
    }
    EXPECT_TRUE(poolGone(weak));
    // Nothing posts the completion of a job that never ran, so this wait has to run out.
    EXPECT_FALSE(late->waitDone(50));
    EXPECT_EQ(late->runs.load(), 0);
}

TEST(ThreadPool, ARunningJobCompletesBeforeItsWorkerEnds) {
    Trace t;
    Ref<Sem> gate = Sem::create(0);
    Ref<TraceJob> busy = makeRef<TraceJob>(&t, 1, gate);
    Ref<TraceJob> queued = makeRef<TraceJob>(&t, 2);
    WeakRef<ThreadPool> weak;
    {
        Ref<ThreadPool> pool = ThreadPool::create(1);
        weak = WeakRef<ThreadPool>(pool);
        pool->add(busy);
        // The job must be inside work before the shutdown, or it could be dropped unrun like a
        // queued one.
        EXPECT_TRUE(testsupport::waitUntil([&] { return t.running.load() > 0; }, testsupport::HANG_MS, 2));
        pool->add(queued);
        pool->shutdown();
    }
    // Opened only after the shutdown, so busy was certainly still running then and queued could
    // not start.
    gate->post();
    EXPECT_TRUE(busy->waitDone(testsupport::HANG_MS));
    EXPECT_TRUE(poolGone(weak));
    EXPECT_EQ(queued->runs.load(), 0);
}

TEST(RunOnce, EachJobKeepsTheArgumentOfItsConstruction) {
    Ref<Worker> w = makeRef<Worker>();
    std::vector<Ref<RunOnce<Worker, bool, u32>>> jobs;
    for (u32 i = 0; i < 6; ++i) {
        // The address is that of the loop variable, which changes on the next turn, so the job
        // must keep its own copy of the value.
        jobs.push_back(RunOnce<Worker, bool, u32>::create(w, &Worker::square, &i));
        ASSERT_TRUE(jobs.back());
    }
    for (u32 i = 0; i < jobs.size(); ++i) {
        ASSERT_TRUE(jobs[i]->wait());
        EXPECT_EQ(jobs[i]->getResult(), i % 2 == 0);
    }
    std::vector<u32> seen = w->seen;
    // The jobs may finish in any order, so the squares are sorted before they are compared.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<u32>{0, 1, 4, 9, 16, 25}));
}

TEST(RunOnce, RefResultAndAZeroTimeLimitAfterTheEnd) {
    Ref<Worker> w = makeRef<Worker>();
    u32 v = 7;
    auto job = RunOnce<Worker, Ref<String>, u32>::create(w, &Worker::name, &v);
    ASSERT_TRUE(job);
    testsupport::waitUntil([&] { return job->finished(); }, testsupport::HANG_MS, 2);
    // The job has already ended, so even a limit of 0 must report success.
    EXPECT_TRUE(job->wait(0));
    EXPECT_TRUE(job->getResult()->equalsExact(String::create("seven")));
    EXPECT_FALSE((RunOnce<Worker, bool, u32>::create(nullptr, &Worker::square, &v)));
}
