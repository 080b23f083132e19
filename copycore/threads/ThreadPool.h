#pragma once
#include <deque>
#include <vector>
#include "platform/system/Exec.h"
#include "platform/system/Thd.h"

class ThreadPoolWorker;

// The cores this process may run on, at least 1: what sizes the pools of
// work that is bound by the processor.
u32 usableCores();

// Worker threads that take jobs first in, first out. Idle workers block on
// the semaphore. The owner calls shutdown when its pass ends.
class ThreadPool : public virtual Object {
public:
    // Null when no worker thread could be started.
    static Ref<ThreadPool> create(u32 workers);

    // Queues the job and wakes one worker; any thread may add.
    void add(const Ref<Exec>& job);
    // For the workers: waits for a job; null once the calling thread is cancelled.
    Ref<Exec> nextJob();
    // Cancels and releases every worker without waiting for them: a running
    // job is finished, queued ones are never run.
    void shutdown();
    u32 workerCount();

private:
    ThreadPool();
    std::vector<Ref<ThreadPoolWorker>> workers;
    std::deque<Ref<Exec>> queue;
    Ref<Mon> lock;
    Ref<Sem> jobsAvailable;
};

class ThreadPoolWorker : public Exec {
public:
    static Ref<ThreadPoolWorker> create(const Ref<ThreadPool>& pool);
    // The worker thread's body; true once cancelled.
    bool run() override;
    Ref<Thd> thread() const { return thd; }

private:
    explicit ThreadPoolWorker(const Ref<ThreadPool>& pool) : pool(pool) {}
    Ref<Thd> thd;
    Ref<ThreadPool> pool;
};

// The job contract: the job's work stores its results, then the completion
// semaphore is posted exactly once, as the last step, whether the job ran on
// a worker or directly. The owner waits on it before it reads the results or
// sets the job up again. A worker has let go of the job before it posts, so
// once the wait returns the job and what it holds go only when the owner
// releases them, on the owner's thread.
class PoolJob : public Exec {
public:
    bool run() final {
        work();
        completion->post();
        return true;
    }
    void waitDone() { completion->wait(); }
    bool waitDone(u32 timeoutMs) { return completion->wait(timeoutMs); }

protected:
    friend class ThreadPoolWorker;
    PoolJob() : completion(Sem::create(0)) {}
    virtual void work() = 0;
    Ref<Sem> completion;
};
