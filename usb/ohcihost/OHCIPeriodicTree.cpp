/*
 * Builds and maintains the interrupt schedule as a tree in one DMA block: EDs 0 to 62 are
 * placeholders without TDs, higher ones are for endpoints. A frame's walk starts at the leaf its
 * HCCA entry names and follows the parents down to node 62. allocSlot and freeSlot splice endpoint
 * EDs in and out behind node 60 or 61, with loads counting them, and queueTransfer gives such an
 * ED its TDs.
 */
#include "OHCIPeriodicTree.h"
#include "usb/hostcommon/DmaWord.h"
#include "OHCIDescriptors.h"

using namespace ohci;

namespace {
// First node of each level, from every 32 ms to every frame.
constexpr u32 LEVEL_BASE[] = {0, 32, 48, 56, 60, 62};
constexpr u32 FIRST_2MS = 60, SECOND_2MS = 61;
constexpr u32 DEDICATED = 63;  // ED node + 63 is the first endpoint of a node

// Mirrors five bits, so 1 becomes 16 and 3 becomes 24. Leaves 0 and 1, which share node 32, thus
// serve table entries 0 and 16, and that node is met every 16 frames.
u32 bitReverse5(u32 i) {
    u32 r = 0;
    for (u32 b = 0; b < 5; ++b)
        if (i & (1u << b)) r |= 1u << (4 - b);
    return r;
}
}  // namespace

Ref<OHCIPeriodicTree> OHCIPeriodicTree::create(u32 physical, u8* eds) {
    if (!eds) return nullptr;
    return Ref<OHCIPeriodicTree>(new OHCIPeriodicTree(physical, eds));
}

OHCIPeriodicTree::OHCIPeriodicTree(u32 physical, u8* eds) : phys(physical), eds(eds) {
    for (u32 level = 0; level < 5; ++level) {
        u32 b = LEVEL_BASE[level], next = LEVEL_BASE[level + 1];
        for (u32 n = b; n < next; ++n) {
            u8* ed = descriptorAt(n);
            dma::store(ed, ED_CONTROL, 0);
            // Two neighbours share a parent: leaf 5 leads to 32 + 5 / 2 = 34, and nodes 60 and 61
            // both lead to 62.
            dma::store(ed, ED_NEXT, phys + ED_SIZE * (next + (n - b) / 2));
        }
    }
    dma::store(descriptorAt(62), ED_CONTROL, 0);
    dma::store(descriptorAt(62), ED_NEXT, 0);
}

u32 OHCIPeriodicTree::interruptTableEntry(u32 i) const { return phys + ED_SIZE * bitReverse5(i & 31); }

u32 OHCIPeriodicTree::load(u32 node) {
    MonLock hold(monitor);
    return node < NODES ? loads[node] : 0;
}

int OHCIPeriodicTree::allocSlot(const Ref<USBChannelInt>& channel) {
    Ref<USBDeviceInt> device = channel ? channel->device() : nullptr;
    if (!device) return USB_NO_SLOT;
    MonLock hold(monitor);
    // The less loaded node wins, and a tie goes to node 60.
    u32 node = loads[SECOND_2MS] < loads[FIRST_2MS] ? SECOND_2MS : FIRST_2MS;
    if (loads[node] >= NODE_CAPACITY) return USB_NO_SLOT;  // both 2-ms nodes are full
    u32 index;
    if (loads[node] == 0 && !dedicatedUsed[node]) {
        dedicatedUsed[node] = true;
        // Node 60 gets ED 123, node 61 gets ED 124.
        index = node + DEDICATED;
    } else {
        u32 j = 0;
        while (j < EXTRA && extraNode[j] != 0) ++j;
        if (j == EXTRA) return USB_NO_SLOT;
        extraNode[j] = u8(node + 1);
        index = EXTRA + j;
    }
    ++loads[node];
    u8* ed = descriptorAt(index);
    dma::store(ed, ED_CONTROL,
               edControl(device->number(), channel->endpointNumber(), channel->maxPacketSize(), device->speed()));
    dma::store(ed, ED_TAILP, 0);
    dma::store(ed, ED_HEADP, 0);
    u8* placeholder = descriptorAt(node);
    dma::store(ed, ED_NEXT, dma::load(placeholder, ED_NEXT));
    // The new ED already points at the rest of the chain, so the controller finds a whole chain
    // before and after this store.
    dma::store(placeholder, ED_NEXT, phys + ED_SIZE * index);
    return int(index);
}

void OHCIPeriodicTree::freeSlot(u32 slot) {
    if (slot <= NODES || slot >= 256) return;
    MonLock hold(monitor);
    u32 node;
    if (slot >= EXTRA) {
        if (extraNode[slot - EXTRA] == 0) return;
        node = extraNode[slot - EXTRA] - 1u;
        extraNode[slot - EXTRA] = 0;
    } else {
        node = slot - DEDICATED;
        if (node >= NODES || !dedicatedUsed[node]) return;
        dedicatedUsed[node] = false;
    }
    // Walk the chain behind the node to the ED that points at the freed one.
    u32 target = phys + ED_SIZE * slot;
    u8* at = descriptorAt(node);
    for (u32 steps = 0; steps < 256; ++steps) {
        u32 next = dma::load(at, ED_NEXT);
        if (next == target) {
            // With 60, 128, 123, 62 chained, freeing 123 makes ED 128 point at 62. ED 123 keeps
            // its own next pointer, so a controller still on it finds its way on.
            dma::store(at, ED_NEXT, dma::load(descriptorAt(slot), ED_NEXT));
            break;
        }
        if (next < phys + ED_SIZE * NODES || next >= phys + BLOCK_SIZE) break;  // reached the next tree node
        at = descriptorAt((next - phys) / ED_SIZE);
    }
    u8* ed = descriptorAt(slot);
    dma::store(ed, ED_CONTROL, 0);
    dma::store(ed, ED_TAILP, 0);
    dma::store(ed, ED_HEADP, 0);
    if (loads[node] > 0) --loads[node];
}

u8* OHCIPeriodicTree::descriptor(const Ref<USBChannelInt>& channel) {
    u32 s = channel->scheduleSlot();
    return descriptorAt(s < 256 ? s : 0);
}

void OHCIPeriodicTree::queueTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    u8* ed = descriptor(channel);
    u32 tds = device->transferMemoryAddress(channel);
    dma::store(ed, ED_CONTROL, dma::load(ed, ED_CONTROL) & ~ED_SKIP);
    // The tail is the address behind the last TD, where the controller stops: two TDs at tds give
    // tds + 32.
    dma::store(ed, ED_TAILP, tds + TD_SIZE * device->transferDescriptorCount());
    dma::store(ed, ED_HEADP, tds);
}
