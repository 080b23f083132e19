/*
 * Keeps the two structures in DMA memory that the controller walks on its own: a ring of queue
 * heads for control and bulk, and a tree of queue heads for interrupt endpoints. Allocation fills
 * in a queue head completely before linking it, and freeing unlinks it and then waits a
 * millisecond for the controller to move on. Slot numbers index the queue heads within each block
 * of memory. The monitors guard allocation and release against each other, while the controller is
 * held off only by the order of the writes.
 */
#include "EHCISchedules.h"
#include <cstring>
#include "EHCIRegisters.h"

using namespace ehci;

namespace {

// Packs the second queue head word: address in bits 0 to 6, endpoint from bit 8, packet size from
// bit 16 (512 gives 0x02000000). CHARS_DTC makes the controller take the data toggle from the
// descriptors. The control flag is for low- and full-speed control endpoints only, and the NAK
// reload count of 8 for high-speed ones.
u32 characteristics(const EHCIQueueHeadFields& f, bool head) {
    bool slow = f.speed != USB_HIGH_SPEED;
    return (f.address & 0x7F) | u32(f.endpoint & 0x0F) << 8 | (f.speed & 0x3000) | CHARS_DTC | (head ? CHARS_HEAD : 0) |
           u32(f.maxPacket & 0x7FF) << 16 | (f.control && slow ? CHARS_CONTROL : 0) | (slow ? 0 : 8u << 28);
}

u32 capabilities(const EHCIQueueHeadFields& f, bool interrupt) {
    bool slow = f.speed != USB_HIGH_SPEED;
    u32 v = 1u << 30;  // one transaction per micro-frame
    // Interrupt endpoints start in micro-frame 0; slow ones behind a hub complete their split in
    // micro-frames 1 to 7.
    if (interrupt) v |= 0x01 | (slow ? 0xFEu << 8 : 0);
    // hubPort counts from 0 and the field from 1: hub address 3 with port 0 gives 0x40830000.
    if (slow) v |= u32(f.hubAddress & 0x7F) << 16 | u32((f.hubPort + 1) & 0x7F) << 23;
    return v;
}

// Overlay words from the current qTD pointer on: parked (async: halted) or idle.
void parkOverlay(u8* qh, u32 token) {
    dma::store(qh + QH_CURRENT, 0);
    dma::store(qh + QH_NEXT, LINK_TERMINATE);
    dma::store(qh + QH_ALT, LINK_TERMINATE);
    for (u32 b = 0; b < TD_PAGES; ++b) dma::store(qh + QH_BUFFERS + 4 * b, 0);
    // The upper halves of the five buffer pointers, which a controller with 64-bit addressing
    // reads.
    for (u32 w = 0x30; w < 0x44; w += 4) dma::store(qh + w, 0);
    dma::store(qh + QH_TOKEN, token);
}

}  // namespace

EHCIQueueHeadFields EHCIQueueHeadFields::of(const Ref<USBChannelInt>& channel) {
    EHCIQueueHeadFields f;
    Ref<USBDeviceInt> d = channel->device();
    // Without a device, address, speed and hub fields keep their defaults.
    if (d) {
        f.address = u8(d->number() & 0x7F);
        f.speed = d->speed();
        f.hubAddress = d->hubAddress();
        f.hubPort = d->hubPort();
    }
    f.endpoint = channel->endpointNumber();
    f.maxPacket = channel->maxPacketSize();
    f.control = channel->transferType() == USB_CONTROL;
    return f;
}

// The asynchronous schedule.

Ref<EHCIAsyncSchedule> EHCIAsyncSchedule::create(u8* mapped, u32 physical) {
    if (!mapped || !physical) return nullptr;
    std::memset(mapped, 0, MEMORY);
    return Ref<EHCIAsyncSchedule>(new EHCIAsyncSchedule(mapped, physical));
}

// Appends queue head i to the ring. Slot 0 is the head and at first links to itself. alloc calls
// this with the monitor already held, so the monitor must allow its holder to enter again.
void EHCIAsyncSchedule::initQueueHead(u32 i, const EHCIQueueHeadFields& f) {
    if (i >= HEADS) return;
    MonLock g(monitor);
    u8* qh = queueHead(i);
    dma::store(qh + QH_CHARS, characteristics(f, i == 0));
    dma::store(qh + QH_CAPS, capabilities(f, false));
    parkOverlay(qh, TOKEN_HALTED);
    dma::store(qh + QH_LINK, queueHeadAddress(0) | LINK_QH);
    if (i == 0) return;
    u32 last = 0;
    // A next of 0 marks the tail; the hop limit ends the walk even if the records form a loop.
    for (u32 hops = 0; records[last].next != 0 && hops < HEADS; ++hops) last = records[last].next;
    records[i].previous = last;
    records[i].next = 0;
    records[last].next = i;
    // This store makes the queue head visible to the controller, so it comes after its own words
    // and its link to the head.
    dma::store(queueHead(last) + QH_LINK, queueHeadAddress(i) | LINK_QH);
}

void EHCIAsyncSchedule::configureDefaultPipe(u32 speed, u8 hubAddress, u8 hubPort) {
    MonLock g(monitor);
    u8* qh = queueHead(0);
    EHCIQueueHeadFields f;
    f.speed = speed;
    f.hubAddress = hubAddress;
    f.hubPort = hubPort;
    f.control = true;
    // Packet size and address are read back from the queue head, so only speed and hub routing
    // change.
    f.maxPacket = u16((dma::load(qh + QH_CHARS) >> 16) & 0x7FF);
    f.address = u8(dma::load(qh + QH_CHARS) & 0x7F);
    dma::store(qh + QH_CHARS, characteristics(f, true));
    dma::store(qh + QH_CAPS, capabilities(f, false));
}

void EHCIAsyncSchedule::updateDefaultPipe(u8 address, u16 maxPacket) {
    u8* qh = queueHead(0);
    u32 c = dma::load(qh + QH_CHARS);
    // The counterpart of configureDefaultPipe: replaces address and packet size and keeps speed,
    // toggle control and head flag.
    c = (c & ~0x07FF007Fu) | (address & 0x7F) | u32(maxPacket & 0x7FF) << 16;
    dma::store(qh + QH_CHARS, c);
}

int EHCIAsyncSchedule::alloc(const Ref<USBChannelInt>& channel) {
    return channel ? alloc(EHCIQueueHeadFields::of(channel)) : USB_NO_SLOT;
}

int EHCIAsyncSchedule::alloc(const EHCIQueueHeadFields& f) {
    MonLock g(monitor);
    // Slot 0 is the default pipe and is never given out.
    for (u32 i = 1; i < HEADS; ++i)
        if (!records[i].inUse) {
            records[i] = Record{0, 0, true};
            initQueueHead(i, f);
            return int(i);
        }
    return USB_NO_SLOT;
}

void EHCIAsyncSchedule::freeSlot(u32 i) {
    // The default pipe, numbers out of range and slots already free are ignored.
    if (i == 0 || i >= HEADS) return;
    {
        MonLock g(monitor);
        if (!records[i].inUse) return;
        u32 p = records[i].previous, n = records[i].next;
        if (n != 0) {
            // The removed queue head keeps its own link, so a controller standing on it still
            // finds its way back into the ring.
            dma::store(queueHead(p) + QH_LINK, queueHeadAddress(n) | LINK_QH);
            records[p].next = n;
            records[n].previous = p;
        } else {
            records[p].next = 0;
            dma::store(queueHead(p) + QH_LINK, queueHeadAddress(0) | LINK_QH);
        }
    }
    // The controller moves past the QH before it is given out again.
    Thd::sleep(1);
    MonLock g(monitor);
    // Only now can alloc choose the slot again: inUse stayed true during the pause, when the
    // monitor was free.
    records[i] = Record{};
}

// Follows the links as the controller sees them, not the records, and returns the slots in ring
// order from 0. A link outside the memory block or a return to slot 0 ends it.
std::vector<u32> EHCIAsyncSchedule::chain() {
    std::vector<u32> out;
    u32 at = 0;
    for (u32 hops = 0; hops < HEADS; ++hops) {
        out.push_back(at);
        u32 link = dma::load(queueHead(at) + QH_LINK) & ~0x1Fu;
        if (link < phys || link >= phys + MEMORY) break;
        at = (link - phys) / 128;
        if (at == 0) break;
    }
    return out;
}

// The periodic schedule.

u32 EHCIPeriodicSchedule::firstNodeOfLevel(u32 period) {
    // The levels hold 32, 16, 8, 4, 2 and 1 nodes, numbered in that order; any other period means
    // the level of 32.
    switch (period) {
    case 1: return 62;
    case 2: return 60;
    case 4: return 56;
    case 8: return 48;
    case 16: return 32;
    default: return 0;
    }
}

u32 EHCIPeriodicSchedule::parentOf(u32 node) {
    static const u32 firsts[] = {0, 32, 48, 56, 60, 62};
    // Two neighbours share a parent in the next smaller level: node 5 leads to 32 + 5 / 2 = 34,
    // then 49, 56, 60 and the root 62.
    for (u32 level = 0; level + 1 < 6; ++level)
        if (node < firsts[level + 1]) return firsts[level + 1] + (node - firsts[level]) / 2;
    return ALL_ONES32;  // the root
}

Ref<EHCIPeriodicSchedule> EHCIPeriodicSchedule::create(u8* mapped, u32 physical) {
    if (!mapped || !physical) return nullptr;
    std::memset(mapped, 0, MEMORY);
    Ref<EHCIPeriodicSchedule> s(new EHCIPeriodicSchedule(mapped, physical));
    // Each node gets a placeholder without work that links to its parent. A walk entering at a
    // leaf thus passes one node of each level down to the root.
    for (u32 n = 0; n < NODES; ++n) {
        u8* qh = s->queueHead(n);
        dma::store(qh + QH_NEXT, LINK_TERMINATE);
        dma::store(qh + QH_ALT, LINK_TERMINATE);
        u32 parent = parentOf(n);
        dma::store(qh + QH_LINK, parent == ALL_ONES32 ? LINK_TERMINATE : s->queueHeadAddress(parent) | LINK_QH);
    }
    return s;
}

int EHCIPeriodicSchedule::alloc(const Ref<USBChannelInt>& channel) {
    if (!channel) return USB_NO_SLOT;
    Ref<USBInterruptChannelInt> ic = channel->asInterrupt();
    EHCIQueueHeadFields f = EHCIQueueHeadFields::of(channel);
    f.control = false;
    // A channel without an interrupt interface is polled at the shortest period.
    return alloc(f, ic ? ic->interval() : 1);
}

// The interval is rounded down to a power of two, at most 32: 10 gives period 8 and the nodes 48
// to 55, and 0 gives 1. An empty node is preferred, which spreads the endpoints over the frames.
int EHCIPeriodicSchedule::alloc(const EHCIQueueHeadFields& f, u32 interval) {
    u32 period = 1;
    while (period * 2 <= interval && period < 32) period *= 2;
    u32 first = firstNodeOfLevel(period);
    MonLock g(monitor);
    u32 chosen = ALL_ONES32;
    for (u32 n = first; n < first + period; ++n)
        if (nodes[n].count == 0) {
            chosen = n;
            break;
        }
    if (chosen == ALL_ONES32) {
        // The least loaded node of the level; the level's first when all are full.
        chosen = first;
        u32 least = ALL_ONES32;
        for (u32 n = first; n < first + period; ++n)
            if (nodes[n].count < NODE_LIMIT && nodes[n].count < least) {
                least = nodes[n].count;
                chosen = n;
            }
    }
    u32 slot;
    // An empty node uses the queue head reserved for it; further endpoints on that node draw from
    // the common extras. The reserved one is thus given out again only when the node's count is
    // back at 0.
    if (nodes[chosen].count == 0) {
        slot = NODES + chosen;
    } else {
        u32 e = 0;
        while (e < EXTRAS && extras[e].taken) ++e;
        // Nothing has been linked or counted yet, so this failure leaves the schedule as it was.
        if (e == EXTRAS) return USB_NO_SLOT;
        extras[e] = Extra{true, chosen};
        slot = EXTRA_FIRST + e;
    }
    nodes[chosen].entries.push_back(slot);
    ++nodes[chosen].count;
    u8* qh = queueHead(slot);
    EHCIQueueHeadFields interrupt = f;
    interrupt.control = false;  // an interrupt QH never has the control flag
    dma::store(qh + QH_CHARS, characteristics(interrupt, false));
    dma::store(qh + QH_CAPS, capabilities(interrupt, true));
    parkOverlay(qh, 0);
    u8* holder = queueHead(chosen);
    // The new queue head takes over the placeholder's link before the placeholder points to it, so
    // the path to the parent is unbroken at every moment.
    dma::store(qh + QH_LINK, dma::load(holder + QH_LINK));
    dma::store(holder + QH_LINK, queueHeadAddress(slot) | LINK_QH);
    return int(slot);
}

void EHCIPeriodicSchedule::freeSlot(u32 slot) {
    // Refuses placeholders, the numbers between the reserved queue heads and the extras, and
    // anything from 256 on.
    if (slot < NODES || slot >= 256 || (slot >= 2 * NODES && slot < EXTRA_FIRST)) return;
    {
        MonLock g(monitor);
        u32 node;
        if (slot < EXTRA_FIRST) {
            node = slot - NODES;
        } else {
            Extra& e = extras[slot - EXTRA_FIRST];
            if (!e.taken) return;
            node = e.node;
            e = Extra{};
        }
        // The QH (or placeholder) that links to this one takes over its link.
        u32 target = queueHeadAddress(slot);
        u8* at = queueHead(node);
        // Searches the node's own list from its placeholder; the parent's placeholder, a
        // terminated link or one outside the memory block ends it.
        for (u32 hops = 0; hops < 256; ++hops) {
            u32 link = dma::load(at + QH_LINK);
            if ((link & LINK_TERMINATE) || (link & ~0x1Fu) < phys || (link & ~0x1Fu) >= phys + MEMORY) break;
            if ((link & ~0x1Fu) == target) {
                dma::store(at + QH_LINK, dma::load(queueHead(slot) + QH_LINK));
                break;
            }
            u32 next = ((link & ~0x1Fu) - phys) / 128;
            if (next < NODES) break;  // reached the parent's placeholder
            at = queueHead(next);
        }
        u8* qh = queueHead(slot);
        dma::store(qh + QH_LINK, 0);
        dma::store(qh + QH_CHARS, 0);
        Node& n = nodes[node];
        if (!n.entries.empty()) n.entries.pop_back();
        if (n.count) --n.count;
    }
    // The pause lies outside the lock, so other callers are not held up.
    Thd::sleep(1);
}

u32 EHCIPeriodicSchedule::nodeOf(u32 slot) {
    MonLock g(monitor);
    for (u32 n = 0; n < NODES; ++n)
        for (u32 e : nodes[n].entries)
            if (e == slot) return n;
    // No node lists this slot.
    return ALL_ONES32;
}

u32 EHCIPeriodicSchedule::count(u32 node) {
    MonLock g(monitor);
    return node < NODES ? nodes[node].count : 0;
}
