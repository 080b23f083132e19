#pragma once
#include "platform/system/Thd.h"

// Compares two buffers; run directly or on a worker, then waited for on done.
// The owner sets a, b and length before each run and reads the result after.
class CompareJob : public virtual Object {
public:
    static Ref<CompareJob> create() { return Ref<CompareJob>(new CompareJob()); }
    void run();

    const u8* a = nullptr;
    const u8* b = nullptr;
    u32 length = 0;
    u8 equal = 0;
    u32 matched = 0;
    Ref<Sem> done;

private:
    CompareJob() : done(Sem::create(0)) {}
};
