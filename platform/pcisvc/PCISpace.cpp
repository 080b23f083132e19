#include "PCISpace.h"
#include "platform/hwlink/HwLink.h"

using namespace hwlink;

Ref<PCISpace> PCISpace::create(u8 classCode, u8 subclass, u8 progIf) {
    HwLink* link = HwLink::get();
    if (!link) return nullptr;
    u64 bdf = 0, ids = 0;
    if (link->simple(OP_PCI_CLAIM, (u32(classCode) << 16) | (u32(subclass) << 8) | progIf, 0, 0, 0, &bdf, &ids) !=
        STATUS_OK)
        return nullptr;
    Ref<PCISpace> s(new PCISpace());
    s->bdf = u32(bdf);
    s->ids = u32(ids);
    return s;
}

PCISpace::~PCISpace() {
    if (HwLink* link = HwLink::get()) link->simple(OP_PCI_RELEASE, bdf);
}

u64 PCISpace::read(u32 offset, u32 width) {
    u64 v = 0;
    HwLink* link = HwLink::get();
    if (link && link->simple(OP_PCI_READ, bdf, offset, width, 0, &v) == STATUS_OK) return v;
    return width == 4 ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0xFFu;
}

void PCISpace::write(u32 offset, u32 width, u32 value) {
    if (HwLink* link = HwLink::get()) link->simple(OP_PCI_WRITE, bdf, offset, width, value);
}

u32 PCISpace::read32(u32 offset) { return u32(read(offset, 4)); }
u16 PCISpace::read16(u32 offset) { return u16(read(offset, 2)); }
u8 PCISpace::read8(u32 offset) { return u8(read(offset, 1)); }
void PCISpace::write32(u32 offset, u32 value) { write(offset, 4, value); }
void PCISpace::write16(u32 offset, u16 value) { write(offset, 2, value); }
void PCISpace::write8(u32 offset, u8 value) { write(offset, 1, value); }
