#pragma once
#include "platform/system/Thd.h"
#include "windowsys/windowsvc/App.h"
// Runs a's run operation on a thread of its own, then b's finish operation
// under the window system's lock; both objects are kept until the thread ends.
template <class A, class B>
Ref<Thd> runInThread(const Ref<A>& a, void (A::*run)(), const Ref<B>& b, void (B::*finish)()) {
    return Thd::create(
        [a, run, b, finish]() {
            ((*a).*run)();
            Ref<App> app = App::getApp();
            app->lock();
            ((*b).*finish)();
            app->unlock();
        },
        8, 0x10000);
}

template <class T>
Ref<Thd> runInThread(const Ref<T>& target, void (T::*run)(), void (T::*finish)()) {
    return runInThread(target, run, target, finish);
}
