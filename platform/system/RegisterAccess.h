#pragma once
#include "Object.h"

// Register accesses by offset and width (1, 2 or 4 bytes), as a device's
// configuration space and register window offer them. A refused access reads
// all ones and writes nothing.
class RegisterAccess : public virtual Object {
public:
    u32 read32(u32 offset) { return u32(read(offset, 4)); }
    u16 read16(u32 offset) { return u16(read(offset, 2)); }
    u8 read8(u32 offset) { return u8(read(offset, 1)); }
    void write32(u32 offset, u32 value) { write(offset, 4, value); }
    void write16(u32 offset, u16 value) { write(offset, 2, value); }
    void write8(u32 offset, u8 value) { write(offset, 1, value); }

protected:
    virtual u64 read(u32 offset, u32 width) = 0;
    virtual void write(u32 offset, u32 width, u64 value) = 0;
    static u64 allOnes(u32 width) { return width == 4 ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0xFFu; }
};
