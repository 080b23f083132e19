#pragma once
#include <atomic>
#include <mutex>
#include <utility>
#include "Types.h"

class Object;

// Shared between an object and its weak references, so that they can see it die.
struct WeakControl {
    std::atomic<u32> weakCount{1};  // one held by the object itself
    std::mutex lock;
    Object* object;
    explicit WeakControl(Object* o) : object(o) {}
    void release() {
        if (weakCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
};

// Base of every reference-counted platform object. The count is intrusive and
// atomic; the object is deleted when the last Ref goes.
class Object {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    void retain() const { refs.fetch_add(1, std::memory_order_relaxed); }
    void release() const;
    // Takes a reference only while the object is still alive (weak upgrade).
    bool tryRetain() const;
    u32 refCount() const { return refs.load(std::memory_order_acquire); }

    // Keeps the object alive during construction, when the constructor hands
    // out Refs to itself and drops them again.
    void lockRef() { retain(); }
    void unlockRef() const { refs.fetch_sub(1, std::memory_order_acq_rel); }

    WeakControl* weakControl() const;

private:
    mutable std::atomic<u32> refs{0};
    mutable std::atomic<WeakControl*> weak{nullptr};
};

template <class T>
class Ref {
public:
    Ref() : p(nullptr) {}
    Ref(std::nullptr_t) : p(nullptr) {}
    Ref(T* raw) : p(raw) {
        if (p) p->retain();
    }
    Ref(const Ref& o) : p(o.p) {
        if (p) p->retain();
    }
    Ref(Ref&& o) noexcept : p(o.p) { o.p = nullptr; }
    template <class U>
    Ref(const Ref<U>& o) : p(o.get()) {
        if (p) p->retain();
    }
    ~Ref() {
        if (p) p->release();
    }

    Ref& operator=(const Ref& o) {
        Ref tmp(o);
        std::swap(p, tmp.p);
        return *this;
    }
    Ref& operator=(Ref&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    Ref& operator=(std::nullptr_t) {
        Ref tmp;
        std::swap(p, tmp.p);
        return *this;
    }

    T* operator->() const {
        if (!p) platformPanic("null Ref used");
        return p;
    }
    T& operator*() const {
        if (!p) platformPanic("null Ref used");
        return *p;
    }
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    bool isNull() const { return p == nullptr; }
    bool operator==(const Ref& o) const { return p == o.p; }
    bool operator!=(const Ref& o) const { return p != o.p; }
    bool operator==(std::nullptr_t) const { return p == nullptr; }
    bool operator!=(std::nullptr_t) const { return p != nullptr; }

    // Adopts a pointer whose reference was already taken (weak upgrade).
    static Ref adopt(T* raw) {
        Ref r;
        r.p = raw;
        return r;
    }

private:
    T* p;
};

// Builds an object and returns the first Ref to it.
template <class T, class... A>
Ref<T> makeRef(A&&... args) {
    return Ref<T>(new T(std::forward<A>(args)...));
}

// Same object seen through another interface; null when it does not have it.
template <class T, class U>
Ref<T> refCast(const Ref<U>& r) {
    return Ref<T>(dynamic_cast<T*>(r.get()));
}

// Does not keep its object alive; yields null once the object is gone.
template <class T>
class WeakRef {
public:
    WeakRef() : ctl(nullptr), p(nullptr) {}
    WeakRef(const Ref<T>& r) : ctl(nullptr), p(r.get()) {
        if (p) {
            ctl = p->weakControl();
            ctl->weakCount.fetch_add(1);
        }
    }
    WeakRef(const WeakRef& o) : ctl(o.ctl), p(o.p) {
        if (ctl) ctl->weakCount.fetch_add(1);
    }
    WeakRef& operator=(const WeakRef& o) {
        if (o.ctl) o.ctl->weakCount.fetch_add(1);
        if (ctl) ctl->release();
        ctl = o.ctl;
        p = o.p;
        return *this;
    }
    ~WeakRef() {
        if (ctl) ctl->release();
    }

    Ref<T> get() const {
        if (!ctl) return nullptr;
        std::lock_guard<std::mutex> g(ctl->lock);
        if (!ctl->object || !p->tryRetain()) return nullptr;
        return Ref<T>::adopt(p);
    }

private:
    WeakControl* ctl;
    T* p;
};
