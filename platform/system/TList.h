/*
 * Growable and fixed-size arrays held through Ref, each a thin layer over std::vector. The indexed
 * calls pass through a check that ends the process on a bad index instead of reporting an error.
 * References, iterators and data pointers point into the vector's own storage, so a call that
 * grows, shrinks or shifts the array can leave them dangling.
 */
#pragma once
#include <vector>
#include "Object.h"

// The platform's growable list. A bad index ends the process, so code that
// indexes with values read from disks or devices checks bounds first.
template <class T>
class TList : public virtual Object {
public:
    static Ref<TList> create() { return Ref<TList>(new TList()); }

    u32 size() const { return u32(items.size()); }
    bool isEmpty() const { return items.empty(); }
    const T& get(u32 i) const {
        check(i);
        return items[i];
    }
    T& at(u32 i) {
        check(i);
        return items[i];
    }
    void set(u32 i, const T& v) {
        check(i);
        items[i] = v;
    }
    void add(const T& v) { items.push_back(v); }
    // An index equal to the size is allowed here and appends; with 3 items, 3 is valid and 4 ends
    // the process.
    void insert(u32 i, const T& v) {
        if (i > items.size()) platformPanic("TList: bad index");
        items.insert(items.begin() + i, v);
    }
    void remove(u32 i) {
        check(i);
        items.erase(items.begin() + i);
    }
    void clear() { items.clear(); }

    typename std::vector<T>::const_iterator begin() const { return items.begin(); }
    typename std::vector<T>::const_iterator end() const { return items.end(); }

protected:
    TList() = default;

private:
    void check(u32 i) const {
        if (i >= items.size()) platformPanic("TList: bad index");
    }
    std::vector<T> items;
};

// A fixed-size vector with the same index rule.
template <class T>
class TVector : public virtual Object {
public:
    static Ref<TVector> create(u32 n) { return Ref<TVector>(new TVector(n)); }
    u32 size() const { return u32(items.size()); }
    const T& get(u32 i) const {
        check(i);
        return items[i];
    }
    void set(u32 i, const T& v) {
        check(i);
        items[i] = v;
    }
    T* data() { return items.data(); }
    // New elements are value-initialised, zero for plain numbers, and shrinking drops the tail.
    void resize(u32 n) { items.resize(n); }

private:
    explicit TVector(u32 n) : items(n) {}
    void check(u32 i) const {
        if (i >= items.size()) platformPanic("TVector: bad index");
    }
    std::vector<T> items;
};
