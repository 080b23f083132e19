#pragma once
#include <functional>
#include <mutex>
#include "../system/Object.h"

// Random numbers for serials, signatures and file names. Seeded from the
// system; tests fix the seed so that results repeat.
class Random : public virtual Object {
public:
    static Ref<Random> create();
    u32 next();
    // Every generator created afterwards starts from this seed; 0 goes back to system seeds.
    static void setTestSeed(u64 seed);

private:
    Random() = default;
    std::mutex lock;
    u64 state = 0;
};
