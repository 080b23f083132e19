/*
 * Hands out zero-filled memory for a controller; size 0 or a physical address of 0 gives null.
 */
#include "HostMemory.h"
#include <cstring>

Ref<USBMemInt> HostMemory::create(u32 size) {
    if (size == 0) return nullptr;
    Ref<PMem> m = PMem::create(size, false, 0x1000);
    if (!m || m->physical() == 0) return nullptr;
    std::memset(m->data(), 0, size);
    return Ref<USBMemInt>(new HostMemory(m, size));
}
