#pragma once
#include "platform/system/Exec.h"
#include "platform/system/Thd.h"

// Runs one member function of one object, with one argument, on a thread of
// its own, and keeps the result for whoever waits for the thread.
template <class T, class R, class A>
class RunOnce : public Exec {
public:
    typedef R (T::*Method)(A);

    // The argument's value is copied now: the caller may change its variable
    // afterwards. Null when the thread cannot be started.
    static Ref<RunOnce> create(const Ref<T>& target, Method method, const A* argument) {
        if (!target || !method || !argument) return nullptr;
        Ref<RunOnce> job(new RunOnce(target, method, *argument));
        // The thread holds the job until the function has returned.
        job->thread = Thd::create([job] { job->run(); }, 8, 0x10000);
        if (!job->thread) return nullptr;
        return job;
    }

    bool run() override {
        result = (target.get()->*method)(argument);
        return true;
    }

    // True when the function has returned within timeoutMs (ALL_ONES32: no limit).
    bool wait(u32 timeoutMs = ALL_ONES32) { return thread->join(timeoutMs); }
    bool finished() const { return !thread->isRunning(); }
    // Valid once wait has returned true.
    const R& getResult() const { return result; }

private:
    RunOnce(const Ref<T>& target, Method method, const A& argument)
        : target(target), method(method), argument(argument), result() {}

    Ref<Thd> thread;
    Ref<T> target;
    Method method;
    A argument;
    R result;
};
