#pragma once
#include "Object.h"

// A device's register window (VMem::map): accesses by offset, each one a
// register access of the device. An access outside the window, or not aligned
// to its width, is not made (a read gives all ones).
class RegWindow : public virtual Object {
public:
    u32 read32(u32 offset);
    u16 read16(u32 offset);
    u8 read8(u32 offset);
    void write32(u32 offset, u32 value);
    void write16(u32 offset, u16 value);
    void write8(u32 offset, u8 value);
    u32 base() const { return phys; }
    u32 size() const { return length; }
    bool isMapped() const { return mapped; }
    ~RegWindow() override;

private:
    friend class VMem;
    RegWindow() = default;
    u64 read(u32 offset, u32 width);
    void write(u32 offset, u32 width, u64 value);
    void unmap();
    u32 phys = 0;
    u32 length = 0;
    bool mapped = false;
};
