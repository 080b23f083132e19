/*
 * Runs functions on detached or joinable-by-wait pthreads and keeps a process-wide tally of those
 * still running. Starting a thread numbers it, enters it in the tally under liveLock and takes a
 * reference for it; the trampoline runs the body, wakes joiners, drops that reference and leaves
 * the tally last. Waiting for all threads therefore also waits for their bodies and references to
 * be let go. The semaphore and process helpers stand apart from this state.
 */
#include "Thd.h"
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <sched.h>
#include <set>
#include <thread>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
std::atomic<u32> numbers{1};
thread_local u32 myNumber = 0;
thread_local Thd* myThread = nullptr;
// Never destroyed: a detached thread may still signal them while the
// process exits and static objects are torn down.
std::mutex& liveLock = *new std::mutex;
std::condition_variable& liveCond = *new std::condition_variable;
u32 liveThreads = 0;
// The numbers of the threads that run, for runningFrom.
std::set<u32>& liveNumbers = *new std::set<u32>;
}

u32 Thd::current() {
    // Zero marks a thread without a number, which is why the counter starts at 1. Threads not
    // started here, such as the main one, take theirs on first asking.
    if (myNumber == 0) myNumber = numbers.fetch_add(1);
    return myNumber;
}

bool Thd::currentCancelled() { return myThread && myThread->isCancelled(); }

void Thd::sleep(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void Thd::yield() { sched_yield(); }

u32 Thd::runningCount() {
    std::lock_guard<std::mutex> g(liveLock);
    return liveThreads;
}

u32 Thd::nextNumber() { return numbers.load(); }

u32 Thd::runningFrom(u32 first) {
    std::lock_guard<std::mutex> g(liveLock);
    // The set is ordered, so everything from lower_bound on counts: with 2, 5 and 7 running,
    // asking from 5 gives 2.
    return u32(std::distance(liveNumbers.lower_bound(first), liveNumbers.end()));
}

void Thd::waitAll() {
    // A thread started through start is in the count itself, so calling this from one would never
    // return.
    std::unique_lock<std::mutex> g(liveLock);
    liveCond.wait(g, [] { return liveThreads == 0; });
}

Ref<Thd> Thd::create(std::function<void()> fn, u32 priority, u32 stackSize) {
    Ref<Thd> t(new Thd());
    t->body = std::move(fn);
    t->prio = priority;
    t->stack = stackSize;
    return t->start() ? t : nullptr;
}

Ref<Thd> Thd::create(const Ref<Exec>& body, u32 priority, u32 stackSize) {
    if (!body) return nullptr;
    Ref<Thd> t(new Thd());
    t->body = [body] { body->run(); };
    t->prio = priority;
    t->stack = stackSize;
    return t;
}

bool Thd::start() {
    if (started || !body) return false;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack < MIN_STACK ? MIN_STACK : stack);
    running.store(true);
    // numbered here, not on the new thread, so that runningFrom counts it at once
    number = numbers.fetch_add(1);
    {
        std::lock_guard<std::mutex> g(liveLock);
        ++liveThreads;
        liveNumbers.insert(number);
    }
    // Taken before pthread_create, because the new thread may finish and release before that call
    // even returns.
    retain();  // the running thread holds its own object
    int rc = pthread_create(&handle, &attr, &Thd::trampoline, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // Undoes each step taken above. The body is kept and started stays false, so start may be
        // tried again, under a new number.
        running.store(false);
        {
            std::lock_guard<std::mutex> g(liveLock);
            --liveThreads;
            liveNumbers.erase(number);
            liveCond.notify_all();
        }
        release();
        return false;
    }
    started = true;
    return true;
}

void* Thd::trampoline(void* self) {
    Thd* t = static_cast<Thd*>(self);
    myNumber = t->number;
    myThread = t;
    t->body();
    myThread = nullptr;
    // Frees what the function captured before a joiner is told the thread has ended.
    t->body = nullptr;
    {
        // Changing the flag under doneLock keeps a joiner from missing the wake-up between testing
        // it and going to sleep.
        std::lock_guard<std::mutex> g(t->doneLock);
        t->running.store(false);
    }
    t->doneCond.notify_all();
    // Copied first, since release may destroy the object.
    u32 number = t->number;
    t->release();
    std::lock_guard<std::mutex> g(liveLock);
    --liveThreads;
    liveNumbers.erase(number);
    liveCond.notify_all();
    return nullptr;
}

bool Thd::join(u32 timeoutMs) {
    std::unique_lock<std::mutex> g(doneLock);
    if (timeoutMs == ALL_ONES32) {
        doneCond.wait(g, [this] { return !running.load(); });
    } else if (!doneCond.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return !running.load(); })) {
        return false;
    }
    return true;
}

Thd::~Thd() {
    // The last Ref may go on the thread itself; a finished thread is detached
    // rather than joined so that neither side blocks.
    if (started && !joined) pthread_detach(handle);
}

void Sem::post(u32 n) {
    {
        std::lock_guard<std::mutex> g(m);
        count += n;
    }
    // One unit can satisfy one waiter; for more, all wake and recheck the count, and those that
    // find it zero sleep again.
    if (n == 1) cv.notify_one();
    else cv.notify_all();
}

void Sem::wait() {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [this] { return count > 0; });
    --count;
}

bool Sem::wait(u32 timeoutMs) {
    if (timeoutMs == ALL_ONES32) {
        wait();
        return true;
    }
    std::unique_lock<std::mutex> g(m);
    if (!cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return count > 0; })) return false;
    --count;
    return true;
}

bool Sem::tryWait() {
    std::lock_guard<std::mutex> g(m);
    if (count == 0) return false;
    --count;
    return true;
}

u32 Proc::current() { return u32(getpid()); }

void Proc::exit(u32 status) {
    // _Exit skips stdio flushing, static destructors and atexit handlers, so buffered output is
    // written here. The mask keeps the low byte: status 256 becomes 0.
    std::fflush(nullptr);
    std::_Exit(int(status & 0xFF));
}

void Proc::endWithParent() {
    pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have ended before the request took hold.
    if (getppid() != parent) std::_Exit(1);
}
