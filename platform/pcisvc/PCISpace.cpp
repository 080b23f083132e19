/*
 * Claims one PCI function through the link and sends every later configuration access there under
 * the number the claim returned, until the destructor releases it.
 */
#include "PCISpace.h"
#include "hwlink/HwLink.h"

using namespace hwlink;

Ref<PCISpace> PCISpace::create(u8 classCode, u8 subclass, u8 progIf) {
    HwLink* link = HwLink::get();
    if (!link) return nullptr;
    u64 bdf = 0, ids = 0;
    // Class 1, subclass 6, interface 1 is asked for as 0x010601.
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
    // A failed read looks like one from an absent device.
    return allOnes(width);
}

void PCISpace::write(u32 offset, u32 width, u64 value) {
    if (HwLink* link = HwLink::get()) link->simple(OP_PCI_WRITE, bdf, offset, width, value);
}
