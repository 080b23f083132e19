/*
 * Keeps one chain of endpoint descriptors in two forms: physical next pointers in DMA memory for
 * the controller, and index links in records that can also be followed backwards. allocSlot chains
 * a skipped ED in, queueTransfer hangs TDs on it, and freeSlot takes it out; the monitor keeps
 * both forms in step. OHCITransfers clears the list's enable bit around allocation and release.
 */
#include "OHCIEndpointList.h"
#include "usb/hostcommon/DmaWord.h"
#include "OHCIDescriptors.h"

using namespace ohci;

Ref<OHCIEndpointList> OHCIEndpointList::create(u32 physical, u8* eds) {
    if (!eds) return nullptr;
    return Ref<OHCIEndpointList>(new OHCIEndpointList(physical, eds));
}

void OHCIEndpointList::setDefaultSpeed(u32 speed) {
    u8* ed = descriptorAt(0);
    u32 v = dma::load(ed, ED_CONTROL) & ~ED_LOW_SPEED;
    dma::store(ed, ED_CONTROL, v | (speed == USB_LOW_SPEED ? ED_LOW_SPEED : 0));
}

void OHCIEndpointList::initEndpoint(u32 index, u8 address, u8 endpoint, u16 maxPacket, u32 speed) {
    if (index >= SLOTS) return;
    // allocSlot calls in here with the monitor already held, so the monitor has to be reentrant.
    MonLock hold(monitor);
    u8* ed = descriptorAt(index);
    dma::store(ed, ED_CONTROL, edControl(address, endpoint, maxPacket, speed));
    dma::store(ed, ED_TAILP, 0);
    dma::store(ed, ED_HEADP, 0);
    dma::store(ed, ED_NEXT, 0);
    if (index == 0) return;
    // Append behind the last ED of the chain; the bound keeps a damaged chain
    // from looping.
    u32 last = 0;
    for (u32 steps = 0; records[last].next != 0 && records[last].next != index && steps < SLOTS; ++steps)
        last = records[last].next;
    records[index].previous = last;
    records[index].next = 0;
    records[last].next = index;
    // Linked last, once the new ED's four words are written, so the controller cannot follow the
    // pointer into a half-filled ED.
    dma::store(descriptorAt(last), ED_NEXT, phys + ED_SIZE * index);
}

int OHCIEndpointList::allocSlot(const Ref<USBChannelInt>& channel) {
    Ref<USBDeviceInt> device = channel ? channel->device() : nullptr;
    if (!device) return USB_NO_SLOT;
    MonLock hold(monitor);
    for (u32 i = 1; i < SLOTS; ++i) {
        if (records[i].used) continue;
        records[i] = Record{0, 0, true};
        initEndpoint(i, device->number(), channel->endpointNumber(), channel->maxPacketSize(), device->speed());
        return int(i);
    }
    return USB_NO_SLOT;
}

void OHCIEndpointList::unlink(u32 index) {
    u32 p = records[index].previous, n = records[index].next;
    if (n == 0) {
        records[p].next = 0;
        dma::store(descriptorAt(p), ED_NEXT, 0);
    } else {
        // With 0, 1, 2 chained, freeing 1 makes ED 0 point at phys + 32 and record 2 name 0 as its
        // previous.
        dma::store(descriptorAt(p), ED_NEXT, phys + ED_SIZE * n);
        records[p].next = n;
        records[n].previous = p;
    }
}

void OHCIEndpointList::freeSlot(u32 slot) {
    // Slot 0 is the list head and stays for good.
    if (slot == 0 || slot >= SLOTS) return;
    MonLock hold(monitor);
    if (!records[slot].used) return;
    unlink(slot);
    records[slot] = Record{};
}

bool OHCIEndpointList::inUse(u32 slot) {
    MonLock hold(monitor);
    return slot < SLOTS && records[slot].used;
}

u8* OHCIEndpointList::descriptor(const Ref<USBChannelInt>& channel) {
    u32 s = channel->scheduleSlot();
    return descriptorAt(s < SLOTS ? s : 0);
}

void OHCIEndpointList::queueTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    u8* ed = descriptor(channel);
    u32 tds = device->transferMemoryAddress(channel);
    dma::store(ed, ED_TAILP, tds + TD_SIZE * device->transferDescriptorCount());
    dma::store(ed, ED_HEADP, tds);
    // Unskipped last, when head and tail already frame the new TDs.
    dma::store(ed, ED_CONTROL, dma::load(ed, ED_CONTROL) & ~ED_SKIP);
}
