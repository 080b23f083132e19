#pragma once
#include "platform/system/RegisterAccess.h"

// One PCI function's configuration space, held by this program until dropped.
class PCISpace : public RegisterAccess {
public:
    // The next function of that class that this program does not hold yet; null when none.
    static Ref<PCISpace> create(u8 classCode, u8 subclass, u8 progIf);

    // Configuration accesses (RegisterAccess) go by offset 0..255, aligned to
    // the width; the BARs stay as the BIOS set them.

    // Bus << 8 | device << 3 | function.
    u32 function() const { return bdf; }
    u16 vendorId() const { return u16(ids); }
    u16 deviceId() const { return u16(ids >> 16); }
    ~PCISpace() override;

private:
    PCISpace() = default;
    u64 read(u32 offset, u32 width) override;
    void write(u32 offset, u32 width, u64 value) override;
    u32 bdf = 0;
    u32 ids = 0;
};
