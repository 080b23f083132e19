/*
 * Ends an object's life with its last reference and creates, on first demand, the control block
 * that weak references use.
 */
#include "Object.h"
#include <cstdio>
#include <cstdlib>

void platformPanic(const char* what) {
    std::fprintf(stderr, "velnar: fatal: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

Object::~Object() {
    WeakControl* w = weak.load(std::memory_order_acquire);
    if (w) w->release();
}

void Object::release() const {
    // fetch_sub gives the old count, so 1 means this call dropped the last reference.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    WeakControl* w = weak.load(std::memory_order_acquire);
    if (w) {
        // The guard ends before the delete, because the destructor releases w and its mutex must
        // not be held then.
        std::lock_guard<std::mutex> g(w->lock);
        // A weak upgrade may have raced us; tryRetain refuses once the count is 0.
        w->object = nullptr;
    }
    delete this;
}

bool Object::tryRetain() const {
    u32 c = refs.load(std::memory_order_acquire);
    while (c != 0) {
        // A failed exchange reloads c, so the loop tests for 0 again before each try.
        if (refs.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

WeakControl* Object::weakControl() const {
    WeakControl* w = weak.load(std::memory_order_acquire);
    if (w) return w;
    WeakControl* fresh = new WeakControl(const_cast<Object*>(this));
    // When two threads race here, the loser finds the winner's block in w and deletes its own.
    if (weak.compare_exchange_strong(w, fresh, std::memory_order_acq_rel)) return fresh;
    delete fresh;
    return w;
}
