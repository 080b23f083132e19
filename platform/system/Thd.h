#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <pthread.h>
#include "Exec.h"

// A platform thread over pthreads. Priorities are recorded, not enforced;
// cancellation is cooperative (the thread polls isCancelled).
class Thd : public virtual Object {
public:
    static constexpr u32 MIN_STACK = 256 * 1024;

    // Starts fn on a new thread; null when the thread cannot be started.
    static Ref<Thd> create(std::function<void()> fn, u32 priority = 0, u32 stackSize = 0);
    // A thread for the body's run, not started yet: start runs it.
    static Ref<Thd> create(const Ref<Exec>& body, u32 priority, u32 stackSize = 0);
    // False when already started or the thread cannot be had.
    bool start();
    // Whether the calling thread was asked to stop.
    static bool cancelled() { return currentCancelled(); }
    // A small number naming the calling thread (1 for the first thread seen).
    static u32 current();
    static void sleep(u32 ms);
    static void yield();
    // Threads still running that were started through create (the process end waits for them).
    static u32 runningCount();
    // The number the next thread started gets: threads are numbered as they start.
    static u32 nextNumber();
    // Threads still running whose number is first or later (those started since nextNumber said first).
    static u32 runningFrom(u32 first);
    // True when the calling thread was started through create and has been
    // cancelled since; false on any other thread.
    static bool currentCancelled();
    static void waitAll();

    // Waits for the thread to end; true when it has ended (timeout ALL_ONES32 waits for ever).
    bool join(u32 timeoutMs = ALL_ONES32);
    bool isRunning() const { return running.load(); }
    void cancel() { cancelRequested.store(true); }
    bool isCancelled() const { return cancelRequested.load(); }
    u32 id() const { return number; }
    u32 priority() const { return prio; }
    void setPriority(u32 p) { prio = p; }
    ~Thd() override;

private:
    Thd() = default;
    static void* trampoline(void* self);
    std::function<void()> body;
    pthread_t handle{};
    bool started = false;
    bool joined = false;
    std::atomic<bool> running{false};
    std::atomic<bool> cancelRequested{false};
    std::mutex doneLock;
    std::condition_variable doneCond;
    u32 number = 0;
    u32 prio = 0;
    u32 stack = 0;
};

// Counting semaphore with timed waits.
class Sem : public virtual Object {
public:
    static Ref<Sem> create(u32 initial = 0) { return Ref<Sem>(new Sem(initial)); }
    void post(u32 n = 1);
    void wait();
    // True when the semaphore was taken within timeoutMs.
    bool wait(u32 timeoutMs);
    bool tryWait();

private:
    explicit Sem(u32 initial) : count(initial) {}
    std::mutex m;
    std::condition_variable cv;
    u64 count;
};

// Recursive monitor.
class Mon : public virtual Object {
public:
    static Ref<Mon> create() { return Ref<Mon>(new Mon()); }
    void enter() { m.lock(); }
    void exit() { m.unlock(); }
    bool tryEnter() { return m.try_lock(); }

private:
    Mon() = default;
    std::recursive_mutex m;
};

// Holds a monitor for one scope.
class MonLock {
public:
    explicit MonLock(const Ref<Mon>& m) : mon(m) { mon->enter(); }
    ~MonLock() { mon->exit(); }
    MonLock(const MonLock&) = delete;
    MonLock& operator=(const MonLock&) = delete;

private:
    Ref<Mon> mon;
};

struct Proc {
    static u32 current();
    // Ends the process at once with that exit status (output flushed).
    [[noreturn]] static void exit(u32 status);
    // Our programs started by another end with it (SIGTERM when it ends), so
    // that no service outlives the program or test that started it.
    static void endWithParent();
};
