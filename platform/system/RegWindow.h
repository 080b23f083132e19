#pragma once
#include "RegisterAccess.h"

// A device's register window (VMem::map): accesses by offset, each one a
// register access of the device. An access outside the window, or not aligned
// to its width, is not made (a read gives all ones).
class RegWindow : public RegisterAccess {
public:
    u32 base() const { return phys; }
    u32 size() const { return length; }
    bool isMapped() const { return mapped; }
    ~RegWindow() override;

private:
    friend class VMem;
    RegWindow() = default;
    u64 read(u32 offset, u32 width) override;
    void write(u32 offset, u32 width, u64 value) override;
    void unmap();
    u32 phys = 0;
    u32 length = 0;
    bool mapped = false;
};
