#pragma once
#include <vector>
#include "usb/usbcore/USBInterfaces.h"
#include "platform/system/Thd.h"

// The fields of a channel's queue head, from its device and channel.
struct EHCIQueueHeadFields {
    u8 address = 0, endpoint = 0;
    u16 maxPacket = 8;
    u32 speed = USB_HIGH_SPEED;
    u8 hubAddress = 0, hubPort = 0;
    bool control = false;  // a control endpoint
    static EHCIQueueHeadFields of(const Ref<USBChannelInt>& channel);
};

// The asynchronous schedule over its 0x2000 bytes: QH 0 heads the circular
// list and is the default pipe of a device being enumerated; QHs 1..63 are
// the control and bulk channels', in the order they were added.
class EHCIAsyncSchedule : public Object {
public:
    static constexpr u32 HEADS = 64;
    static constexpr u32 MEMORY = HEADS * 128;

    // mapped: the memory's bytes; physical: its bus address.
    static Ref<EHCIAsyncSchedule> create(u8* mapped, u32 physical);
    // Fills QH i's fields and parks it; QH i > 0 is appended to the list.
    void initQueueHead(u32 i, const EHCIQueueHeadFields& f);
    // The default pipe for the next enumeration (QH 0).
    void configureDefaultPipe(u32 speed, u8 hubAddress, u8 hubPort);
    // Keeps QH 0 at the address and packet size of the device being enumerated.
    void updateDefaultPipe(u8 address, u16 maxPacket);
    // A free QH for the channel, initialised and linked; -5 when none is free.
    int alloc(const Ref<USBChannelInt>& channel);
    int alloc(const EHCIQueueHeadFields& f);
    void freeSlot(u32 i);

    u8* queueHead(u32 i) { return base + 128 * i; }
    u32 queueHeadAddress(u32 i) const { return phys + 128 * i; }
    // The list as the controller walks it from QH 0 (test view).
    std::vector<u32> chain();

private:
    EHCIAsyncSchedule(u8* mapped, u32 physical) : base(mapped), phys(physical) {}
    struct Record {
        u32 previous = 0, next = 0;
        bool inUse = false;
    };
    u8* base;
    u32 phys;
    Record records[HEADS];
    Ref<Mon> monitor = Mon::create();
};

// The periodic schedule over its 0x8000 bytes: a tree of 63 placeholder QHs
// (periods 32, 16, 8, 4, 2 and 1 frames) that every frame walks from one leaf
// to the root; a channel's QH hangs behind the placeholder of its node.
class EHCIPeriodicSchedule : public Object {
public:
    static constexpr u32 NODES = 63;
    static constexpr u32 EXTRA_FIRST = 128;
    static constexpr u32 EXTRAS = 128;
    static constexpr u32 MEMORY = 256 * 128;
    static constexpr u32 NODE_LIMIT = 32;

    static Ref<EHCIPeriodicSchedule> create(u8* mapped, u32 physical);
    int alloc(const Ref<USBChannelInt>& channel);
    // interval: the endpoint's bInterval.
    int alloc(const EHCIQueueHeadFields& f, u32 interval);
    void freeSlot(u32 slot);
    // The frame list entry for frame i.
    u32 frameEntry(u32 i) const { return (phys + ((i * 128) & 0xFFF)) | 2; }

    u8* queueHead(u32 i) { return base + 128 * i; }
    u32 queueHeadAddress(u32 i) const { return phys + 128 * i; }
    // Test views: the node a QH hangs on (ALL_ONES32 when none), a node's count.
    u32 nodeOf(u32 slot);
    u32 count(u32 node);
    static u32 firstNodeOfLevel(u32 period);
    static u32 parentOf(u32 node);

private:
    EHCIPeriodicSchedule(u8* mapped, u32 physical) : base(mapped), phys(physical) {}
    struct Node {
        u32 count = 0;
        std::vector<u32> entries;
    };
    struct Extra {
        bool taken = false;
        u32 node = 0;
    };
    u8* base;
    u32 phys;
    Node nodes[NODES];
    Extra extras[EXTRAS];
    Ref<Mon> monitor = Mon::create();
};
