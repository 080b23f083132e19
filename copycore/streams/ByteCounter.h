#pragma once
#include "platform/system/Stream.h"

// Takes everything and counts it: the length of a payload before it is written.
class ByteCounter : public OutStrm {
public:
    static Ref<ByteCounter> create() { return Ref<ByteCounter>(new ByteCounter()); }
    u32 write(const void*, u32 n) override {
        count += n;
        return n;
    }
    u32 getCount() const { return u32(count); }
    // Whether the count passed what a u32 holds.
    bool overflowed() const { return count > 0xFFFFFFFFull; }

private:
    ByteCounter() = default;
    u64 count = 0;
};
