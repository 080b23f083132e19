/*
 * Cuts buffers into chains of TDs in an endpoint's transfer memory and afterwards reads from the
 * same TDs how much was moved. buildTransferChain writes a whole transfer, buildDataChain appends
 * up to two buffers to one chain; both count the TDs first and clear ok when they do not fit. The
 * segments of an OHCIChain record where the data TDs lie and where each buffer begins, which
 * bytesDone needs because the controller overwrites the buffer pointers.
 */
#include "OHCITransferChain.h"
#include "usb/hostcommon/DmaWord.h"
#include "OHCIDescriptors.h"

using namespace ohci;

namespace {
// The channel holds the toggle of the last packet of a TD: a TD of an even
// number of packets moves it once more.
void followPackets(const Ref<USBChannelInt>& channel, u32 chunk, u16 maxPacket) {
    // 1000 bytes in packets of 64 are 15 full ones and a short one, 16 in all, so the toggle moves
    // once more.
    u32 packets = chunk / maxPacket + (chunk % maxPacket ? 1 : 0);
    if (packets % 2 == 0) channel->nextToggle();
}

void writeTd(u8* tds, u32 tdsPhys, u32 index, u32 flags, u32 cbp, u32 be) {
    u8* td = tds + TD_SIZE * index;
    dma::store(td, TD_FLAGS, flags);
    dma::store(td, TD_CBP, cbp);
    // The last TD written also points one further, at the unwritten one that serves as the tail.
    dma::store(td, TD_NEXT, tdsPhys + TD_SIZE * (index + 1));
    dma::store(td, TD_BE, be);
}

// Data TDs of one buffer; a control channel's toggle is the local one
// (first data packet DATA1), any other channel's its own.
void dataTds(const Ref<USBChannelInt>& channel, u8* tds, u32 tdsPhys, u32 pid, u32 address, u32 length, bool control,
             bool interruptEveryLast, OHCIChain* chain) {
    u16 mps = channel->maxPacketSize();
    OHCIChain::Segment& seg = chain->segments[chain->segmentCount++];
    seg.firstTd = chain->count;
    seg.address = address;
    seg.length = length;
    u32 toggle = 0;
    u32 remaining = length;
    while (remaining > 0) {
        u32 chunk = chunkAt(address, remaining, mps);
        u32 flags;
        if (control) {
            toggle ^= 1;
            flags = toggle << 24 | TD_TOGGLE_FROM_TD | pid | TD_NOT_ACCESSED | TD_NO_INTERRUPT;
        } else {
            flags = u32(channel->nextToggle() & 1) << 24 | TD_TOGGLE_FROM_TD | pid | TD_NOT_ACCESSED;
            if (!(interruptEveryLast && chunk == remaining)) flags |= TD_NO_INTERRUPT;
        }
        writeTd(tds, tdsPhys, chain->count, flags, address, address + chunk - 1);
        address += chunk;
        remaining -= chunk;
        ++chain->count;
        ++seg.tds;
        followPackets(channel, chunk, mps);
    }
}

// TDs a buffer will take, so that a chain is refused before anything is written.
u32 tdsFor(u32 address, u32 length, u16 mps) {
    u32 n = 0;
    while (length > 0) {
        u32 chunk = chunkAt(address, length, mps);
        address += chunk;
        length -= chunk;
        ++n;
    }
    return n;
}

bool usable(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    // A packet size of 0 would divide by zero in followPackets.
    return device && channel && channel->maxPacketSize() != 0 && device->transferMemory(channel);
}
}  // namespace

u32 ohci::chunkAt(u32 address, u32 remaining, u16 maxPacket) {
    u32 room = TD_MAX_BYTES - (address & (PAGE - 1));
    if (remaining <= room) return remaining;
    // At offset 16 of a page with packets of 64, room is 8176 and 48 bytes are cut off, leaving
    // 8128, so no short packet falls inside the transfer. If not even one packet fits, room is
    // returned to keep the callers' loops moving.
    u32 whole = maxPacket ? room - room % maxPacket : room;
    return whole ? whole : room;
}

OHCIChain ohci::buildTransferChain(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address,
                                   u32 length) {
    OHCIChain chain;
    if (!usable(device, channel)) {
        chain.ok = false;
        return chain;
    }
    bool control = channel->transferType() == USB_CONTROL;
    u16 mps = channel->maxPacketSize();
    // SETUP and STATUS take two TDs and the tail one: of 256, a bulk transfer can use 255 for
    // data.
    if (tdsFor(address, length, mps) + (control ? 2 : 0) + 1 > TD_CAPACITY) {
        chain.ok = false;
        return chain;
    }
    // Without data the direction counts as OUT, which makes the status stage below IN.
    u32 pid = channel->direction() == USB_IN && length != 0 ? TD_PID_IN : TD_PID_OUT;
    u8* tds = device->transferMemory(channel);
    u32 phys = device->transferMemoryAddress(channel);
    if (control) {
        u32 setup = channel->asControl() ? channel->asControl()->setupPacketAddress() : 0;
        writeTd(tds, phys, chain.count++, 0xF2E00000, setup, setup + 7);
    }
    dataTds(channel, tds, phys, pid, address, length, control, true, &chain);
    if (control) {
        u32 statusPid = pid == TD_PID_IN ? TD_PID_OUT : TD_PID_IN;
        // Toggle 1 and no TD_NO_INTERRUPT bits, so the end of the transfer raises the interrupt.
        // Buffer pointer 0 makes it a packet without data.
        writeTd(tds, phys, chain.count++, statusPid | 0xF3000000, 0, 0);
    }
    return chain;
}

void ohci::buildDataChain(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address, u32 length,
                          OHCIChain* chain) {
    if (!chain->ok || chain->segmentCount >= 2 || !usable(device, channel)) {
        chain->ok = false;
        return;
    }
    if (chain->count + tdsFor(address, length, channel->maxPacketSize()) + 1 > TD_CAPACITY) {
        chain->ok = false;
        return;
    }
    u32 pid = channel->direction() == USB_IN && length != 0 ? TD_PID_IN : TD_PID_OUT;
    dataTds(channel, device->transferMemory(channel), device->transferMemoryAddress(channel), pid, address, length,
            false, true, chain);
}

u32 ohci::bytesDone(const u8* tdMemory, const OHCIChain& chain) {
    u32 done = 0;
    for (u32 s = 0; s < chain.segmentCount; ++s) {
        const OHCIChain::Segment& seg = chain.segments[s];
        u32 start = seg.address;
        for (u32 i = 0; i < seg.tds; ++i) {
            const u8* td = tdMemory + TD_SIZE * (seg.firstTd + i);
            u32 end = dma::load(td, TD_BE);
            u32 cc = tdCondition(dma::load(td, TD_FLAGS));
            u32 cbp = dma::load(td, TD_CBP);
            if (cc == CC_NOT_ACCESSED) return done;
            // BE names the last byte, hence the + 1. With start 0x2000, BE 0x203F and CBP 0x2014,
            // len is 64 and 20 bytes have moved.
            u32 len = end - start + 1;
            // CBP 0: the whole TD moved; else it names the next byte not moved.
            u32 moved = cbp == 0 ? len : (cbp >= start && cbp - start <= len ? cbp - start : 0);
            done += moved;
            if (cbp != 0 || cc != CC_NO_ERROR) return done;
            // CBP no longer tells where a TD began, so the next start is taken from this TD's last
            // byte.
            start = end + 1;
        }
    }
    return done;
}
