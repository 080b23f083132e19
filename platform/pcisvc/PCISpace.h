#pragma once
#include "platform/system/Object.h"

// One PCI function's configuration space, held by this program until dropped.
class PCISpace : public virtual Object {
public:
    // The next function of that class that this program does not hold yet; null when none.
    static Ref<PCISpace> create(u8 classCode, u8 subclass, u8 progIf);

    // Configuration accesses by offset (0..255, aligned to the width); a
    // refused access reads all ones and writes nothing.
    u32 read32(u32 offset);
    u16 read16(u32 offset);
    u8 read8(u32 offset);
    void write32(u32 offset, u32 value);
    void write16(u32 offset, u16 value);
    void write8(u32 offset, u8 value);

    // Bus << 8 | device << 3 | function.
    u32 function() const { return bdf; }
    u16 vendorId() const { return u16(ids); }
    u16 deviceId() const { return u16(ids >> 16); }
    ~PCISpace() override;

private:
    PCISpace() = default;
    u64 read(u32 offset, u32 width);
    void write(u32 offset, u32 width, u32 value);
    u32 bdf = 0;
    u32 ids = 0;
};
