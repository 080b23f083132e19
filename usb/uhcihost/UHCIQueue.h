#pragma once
#include "usb/usbcore/USBInterfaces.h"
#include "platform/system/Thd.h"

// One queue of queue heads (control, bulk or interrupt): QH 0 is the queue's
// head, QH s + 1 belongs to schedule slot s. An endpoint's QH is in the
// chain only while one of its transfers runs.
class UHCIQueue : public virtual Object {
public:
    static constexpr u32 SLOTS = 64;
    static Ref<UHCIQueue> create(u32 physical, u8* qhs);

    u32 physical() const { return phys; }
    u8* queueHead(u32 k) { return qhs + 16 * k; }
    // The first free slot 1..63; -5 when all are taken.
    int allocSlot();
    void freeSlot(u32 slot);
    // Puts the channel's QH, pointing at its first TD, at the end of the chain.
    void link(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel);
    void unlink(const Ref<USBChannelInt>& channel);
    u32 linkedCount();
    u32 tailIndex();

private:
    UHCIQueue(u32 physical, u8* qhs) : phys(physical), qhs(qhs) {}
    struct Record {
        u32 previous = 0, next = 0;
        bool used = false;     // of schedule slot s (record s)
        bool inChain = false;  // QH k (record k) is linked
    };
    u32 phys;
    u8* qhs;
    u32 tail = 1;
    u32 linked = 1;  // the head included
    Record records[SLOTS + 1];
    Ref<Mon> monitor = Mon::create();
};
