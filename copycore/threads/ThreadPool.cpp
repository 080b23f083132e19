#include "ThreadPool.h"
#include <sched.h>

ThreadPool::ThreadPool() : lock(Mon::create()), jobsAvailable(Sem::create(0)) {}

Ref<ThreadPool> ThreadPool::create(u32 n) {
    Ref<ThreadPool> pool(new ThreadPool());
    for (u32 i = 0; i < n; ++i) {
        Ref<ThreadPoolWorker> w = ThreadPoolWorker::create(pool);
        if (w) pool->workers.push_back(w);
    }
    if (n > 0 && pool->workers.empty()) return nullptr;
    return pool;
}

u32 ThreadPool::workerCount() {
    MonLock g(lock);
    return u32(workers.size());
}

void ThreadPool::add(const Ref<Exec>& job) {
    if (!job) return;
    {
        MonLock g(lock);
        queue.push_back(job);
    }
    jobsAvailable->post();
}

Ref<Exec> ThreadPool::nextJob() {
    jobsAvailable->wait();
    if (Thd::currentCancelled()) return nullptr;
    MonLock g(lock);
    if (queue.empty()) return nullptr;
    Ref<Exec> job = queue.front();
    queue.pop_front();
    return job;
}

void ThreadPool::shutdown() {
    std::vector<Ref<ThreadPoolWorker>> ending;
    {
        MonLock g(lock);
        ending.swap(workers);
    }
    for (const Ref<ThreadPoolWorker>& w : ending) w->thread()->cancel();
    jobsAvailable->post(u32(ending.size()));
}

Ref<ThreadPoolWorker> ThreadPoolWorker::create(const Ref<ThreadPool>& pool) {
    Ref<ThreadPoolWorker> w(new ThreadPoolWorker(pool));
    // The thread holds its worker, and the worker its pool, until the loop ends.
    w->thd = Thd::create([w] { w->run(); }, 8, 0x10000);
    if (!w->thd) return nullptr;
    return w;
}

bool ThreadPoolWorker::run() {
    while (!Thd::currentCancelled()) {
        Ref<Exec> job = pool->nextJob();
        PoolJob* owned = dynamic_cast<PoolJob*>(job.get());
        if (!owned) {
            if (job) job->run();
            continue;
        }
        // Let go before posting: the job's members (a stream writer records
        // its stream when released) must go when the owner lets go, not later
        // on this thread after the owner has moved on.
        Ref<Sem> done = owned->completion;
        owned->work();
        job = nullptr;
        done->post();
    }
    pool = nullptr;
    return true;
}

u32 usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 1 ? u32(n) : 1;
}
