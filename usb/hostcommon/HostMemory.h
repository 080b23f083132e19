#pragma once
#include "usb/usbcore/USBInterfaces.h"
#include "platform/system/PMem.h"

// Transfer memory of a host controller: physical memory the controller reaches
// by its bus address.
class HostMemory final : public USBMemInt {
public:
    // 4 KiB aligned; null when the platform refuses it.
    static Ref<USBMemInt> create(u32 size);
    u32 address() override { return mem->physical(); }
    u8* data() override { return mem->data(); }
    u32 size() override { return length; }

private:
    HostMemory(const Ref<PMem>& m, u32 size) : mem(m), length(size) {}
    Ref<PMem> mem;
    u32 length;
};
