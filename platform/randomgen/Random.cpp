/*
 * Each generator takes its start state once, from the test seed if one is set, else from the
 * system, and then steps it under its own lock.
 */
#include "Random.h"
#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace {
std::atomic<u64> testSeed{0};
u64 systemSeed() {
    u64 s = 0;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (read(fd, &s, sizeof s) != ssize_t(sizeof s)) s = 0;
        close(fd);
    }
    // Zero stands for a failed read here; the process id keeps such processes apart.
    return s ? s : 0x9E3779B97F4A7C15ull ^ u64(getpid());
}
}

Ref<Random> Random::create() {
    Ref<Random> r(new Random());
    u64 seed = testSeed.load();
    r->state = seed ? seed : systemSeed();
    return r;
}

u32 Random::next() {
    std::lock_guard<std::mutex> g(lock);
    // splitmix64: good spread from any seed.
    u64 z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return u32((z ^ (z >> 31)) >> 16);
}

void Random::setTestSeed(u64 seed) { testSeed.store(seed); }
