#pragma once
#include "usb/usbcore/USBInterfaces.h"
#include "platform/system/Thd.h"

// The periodic schedule: a tree of 63 placeholder EDs (32 leaves polled every
// 32 ms down to the root polled every frame) that the HCCA's interrupt table
// leads into. Every interrupt endpoint hangs on one of the two 2-ms nodes,
// right behind the node's placeholder.
class OHCIPeriodicTree : public virtual Object {
public:
    static constexpr u32 NODES = 63;
    static constexpr u32 EXTRA = 128;  // EDs 128..255 for further endpoints of a node
    static constexpr u32 NODE_CAPACITY = 32;
    // Over a zeroed 4096-byte block at physical address physical, mapped at eds.
    static Ref<OHCIPeriodicTree> create(u32 physical, u8* eds);

    u32 physical() const { return phys; }
    // The ED index of a new interrupt endpoint; -5 when none is left.
    int allocSlot(const Ref<USBChannelInt>& channel);
    void freeSlot(u32 slot);
    void queueTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel);
    u8* descriptor(const Ref<USBChannelInt>& channel);
    u8* descriptorAt(u32 index) { return eds + 16 * index; }
    u32 load(u32 node);
    // The physical address of the node that HCCA entry i (0..31) points at.
    u32 interruptTableEntry(u32 i) const;

private:
    OHCIPeriodicTree(u32 physical, u8* eds);
    u32 phys;
    u8* eds;
    u32 loads[NODES] = {};
    u8 extraNode[EXTRA] = {};  // node + 1 of the ED 128 + j; 0 when free
    bool dedicatedUsed[NODES] = {};
    Ref<Mon> monitor = Mon::create();
};
