#pragma once
#include "NTFSAttributeStream.h"

// Bit access to a bitmap stream through a 4096-byte window. A bit that
// cannot be read counts as set, so unreadable space is never taken for free.
class NTFSBitmapWindow : public virtual Object {
public:
    static Ref<NTFSBitmapWindow> create(const Ref<NTFSAttributeStream>& stream);

    virtual bool testBit(u64 bit) = 0;
    // Each false when a write fails; the bits before it stay changed.
    virtual bool setBits(u64 first, u64 count) = 0;
    virtual bool clearBits(u64 first, u64 count) = 0;
    virtual Ref<NTFSAttributeStream> stream() = 0;
};
