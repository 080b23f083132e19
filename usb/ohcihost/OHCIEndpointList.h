#pragma once
#include "usb/usbcore/USBInterfaces.h"
#include "platform/system/Thd.h"

// A list of endpoint descriptors that the controller walks from its head
// register: the control list or the bulk list. ED 0 is the head and the
// default pipe of address 0; slots 1..63 go to endpoints and stay linked from
// allocation to release, skipped while no transfer of theirs is queued.
class OHCIEndpointList : public virtual Object {
public:
    static constexpr u32 SLOTS = 64;
    // Over a zeroed 4096-byte block at physical address physical, mapped at eds.
    static Ref<OHCIEndpointList> create(u32 physical, u8* eds);

    u32 physical() const { return phys; }
    void setDefaultSpeed(u32 speed);
    void initEndpoint(u32 index, u8 address, u8 endpoint, u16 maxPacket, u32 speed);
    // The slot of a new endpoint; -5 when all 63 are taken.
    int allocSlot(const Ref<USBChannelInt>& channel);
    void freeSlot(u32 slot);
    // Points the channel's ED at its TD chain (tail behind the last TD) and unskips it.
    void queueTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel);
    u8* descriptor(const Ref<USBChannelInt>& channel);
    u8* descriptorAt(u32 index) { return eds + 16 * index; }
    bool inUse(u32 slot);

private:
    OHCIEndpointList(u32 physical, u8* eds) : phys(physical), eds(eds) {}
    struct Record {
        u32 previous = 0, next = 0;
        bool used = false;
    };
    void unlink(u32 index);
    u32 phys;
    u8* eds;
    Record records[SLOTS];
    Ref<Mon> monitor = Mon::create();
};
