#pragma once
#include "copycore/threads/ThreadPool.h"

// Compares two buffers; run directly or on a worker, then waited for. The
// owner sets a, b and length before each run and reads the result after.
class CompareJob : public PoolJob {
public:
    static Ref<CompareJob> create() { return Ref<CompareJob>(new CompareJob()); }

    const u8* a = nullptr;
    const u8* b = nullptr;
    u32 length = 0;
    u8 equal = 0;
    u32 matched = 0;

protected:
    void work() override;

private:
    CompareJob() = default;
};
