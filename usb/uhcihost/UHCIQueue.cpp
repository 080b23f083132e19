/*
 * Keeps a chain of queue heads that the controller walks while software adds and removes entries.
 * A slot is reserved with allocSlot, and its queue head joins the chain through link and leaves
 * through unlink. The records mirror the hardware links in both directions, and one monitor guards
 * them, the tail and the count.
 */
#include "UHCIQueue.h"
#include "UHCIDescriptors.h"
#include "usb/hostcommon/DmaWord.h"

using namespace uhci;

Ref<UHCIQueue> UHCIQueue::create(u32 physical, u8* qhs) {
    if (!qhs) return nullptr;
    return Ref<UHCIQueue>(new UHCIQueue(physical, qhs));
}

int UHCIQueue::allocSlot() {
    MonLock hold(monitor);
    // Slot 0 is never handed out, so the queue heads of allocated slots start at index 2.
    for (u32 s = 1; s < SLOTS; ++s)
        if (!records[s].used) {
            records[s].used = true;
            return int(s);
        }
    return USB_NO_SLOT;
}

void UHCIQueue::freeSlot(u32 slot) {
    if (slot == 0 || slot >= SLOTS) return;
    MonLock hold(monitor);
    records[slot].used = false;
}

u32 UHCIQueue::linkedCount() {
    MonLock hold(monitor);
    return linked;
}

u32 UHCIQueue::tailIndex() {
    MonLock hold(monitor);
    return tail;
}

void UHCIQueue::link(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    u32 k = channel->scheduleSlot() + 1;
    if (k > SLOTS) return;
    MonLock hold(monitor);
    if (records[k].inChain) return;  // linked already: never twice in one chain
    u8* qh = queueHead(k);
    // The new queue head is filled in before anything points to it, because the controller may
    // follow the link immediately.
    dma::store(qh, QH_LINK, LINK_TERMINATE);
    dma::store(qh, QH_ELEMENT, device->transferMemoryAddress(channel));
    // A count of 1 means only the head is there. Linking slots 3 and 5 in turn points the head's
    // element at QH 4 (phys + 64), then QH 4's link at QH 6 (phys + 96).
    if (linked == 1) {
        dma::store(queueHead(0), QH_ELEMENT, (phys + QH_SIZE * k) | LINK_QH);
        records[k].previous = 0;
    } else {
        dma::store(queueHead(tail), QH_LINK, (phys + QH_SIZE * k) | LINK_QH);
        records[k].previous = tail;
        records[tail].next = k;
    }
    records[k].next = 0;
    records[k].inChain = true;
    ++linked;
    tail = k;
}

void UHCIQueue::unlink(const Ref<USBChannelInt>& channel) {
    u32 k = channel->scheduleSlot() + 1;
    if (k > SLOTS) return;
    MonLock hold(monitor);
    if (!records[k].inChain) return;
    if (linked == 2) {
        dma::store(queueHead(0), QH_ELEMENT, LINK_TERMINATE);
        tail = 1;
    } else {
        // A next of 0 marks the tail and a previous of 0 the first entry. The removed queue head's
        // own words stay unchanged.
        u32 p = records[k].previous, n = records[k].next;
        if (n == 0) {
            dma::store(queueHead(p), QH_LINK, LINK_TERMINATE);
            tail = p;
            records[p].next = 0;
        } else if (p == 0) {
            records[n].previous = 0;
            dma::store(queueHead(0), QH_ELEMENT, (phys + QH_SIZE * n) | LINK_QH);
        } else {
            records[n].previous = p;
            records[p].next = n;
            dma::store(queueHead(p), QH_LINK, (phys + QH_SIZE * n) | LINK_QH);
        }
    }
    records[k].inChain = false;
    --linked;
}
