/*
 * Turns a transfer into a run of transfer descriptors in the endpoint's own memory.
 * buildTransferChain writes a whole transfer, while buildDataChain appends one buffer, so several
 * calls can share a chain. Both check the channel and the capacity before writing, and dataTds
 * then splits the buffer into packets. The chain's count is the next free index throughout.
 */
#include "UHCITransferChain.h"
#include "UHCIDescriptors.h"
#include "usb/hostcommon/DmaWord.h"

using namespace uhci;

namespace {
struct Build {
    u8* tds;
    u32 phys;
    u32 status;   // control and status word of every TD
    u32 address;  // device number and endpoint in token position
};

Build start(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    Build b;
    b.tds = device->transferMemory(channel);
    b.phys = device->transferMemoryAddress(channel);
    b.status = STATUS_BASE | (device->speed() == USB_LOW_SPEED ? STATUS_LOW_SPEED : 0);
    // Device 5 with endpoint 2 gives 0x10000 | 0x500 = 0x10500.
    b.address = u32(channel->endpointNumber() & 0x0F) << 15 | u32(device->number() & 0x7F) << 8;
    return b;
}

void writeTd(const Build& b, u32 index, u32 link, u32 status, u32 token, u32 buffer) {
    u8* td = b.tds + TD_SIZE * index;
    dma::store(td, TD_LINK, link);
    dma::store(td, TD_STATUS, status);
    dma::store(td, TD_TOKEN, token);
    dma::store(td, TD_BUFFER, buffer);
}

u32 linkTo(const Build& b, u32 index) { return (b.phys + TD_SIZE * index) | LINK_DEPTH_FIRST; }

// Rounds up: 130 bytes at 64 per packet make 3, and 0 bytes make 0. The packet size must not be 0,
// which usable checks beforehand.
u32 packets(u32 length, u16 mps) { return length / mps + (length % mps ? 1 : 0); }

bool usable(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    return device && channel && channel->maxPacketSize() != 0 && device->transferMemory(channel);
}

// One TD per packet. A short IN packet stops the queue at its TD (SPD), so
// that no later IN of the transfer takes bytes of the device's next answer.
void dataTds(const Build& b, const Ref<USBChannelInt>& channel, u32 pid, u32 address, u32 length, bool control,
             bool endsChain, UHCIChain* chain) {
    u16 mps = channel->maxPacketSize();
    u32 toggle = 0;
    u32 remaining = length;
    u32 spd = pid == PID_IN ? STATUS_SPD : 0;
    while (remaining > 0) {
        u32 chunk = remaining < mps ? remaining : mps;
        // Control data starts with toggle 1, because SETUP used 0, and alternates from there.
        // Other channels take the toggle from the channel, so the sequence runs on across buffers
        // and transfers.
        if (control) toggle ^= 1;
        else toggle = channel->nextToggle() & 1;
        // Control data never ends the chain, since the STATUS descriptor follows it. Without
        // endsChain the final link points at an index not yet written, which the next
        // buildDataChain call must fill before the chain is run.
        bool last = chunk == remaining && endsChain && !control;
        u32 index = chain->count++;
        writeTd(b, index, last ? LINK_TERMINATE : linkTo(b, index + 1), b.status | spd | (last ? STATUS_IOC : 0),
                (chunk - 1) << 21 | toggle << 19 | b.address | pid, address);
        address += chunk;
        remaining -= chunk;
    }
}
}  // namespace

UHCIChain uhci::buildTransferChain(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address,
                                   u32 length) {
    UHCIChain chain;
    if (!usable(device, channel)) {
        chain.ok = false;
        return chain;
    }
    bool control = channel->transferType() == USB_CONTROL;
    // The capacity is 1280 descriptors, so a control transfer can have at most 1278 data packets
    // beside SETUP and STATUS.
    if (packets(length, channel->maxPacketSize()) + (control ? 2 : 0) > TD_CAPACITY) {
        chain.ok = false;
        return chain;
    }
    Build b = start(device, channel);
    // A transfer without data counts as OUT whatever the channel's direction, which gives a
    // control transfer its IN status stage.
    u32 pid = channel->direction() == USB_IN && length > 0 ? PID_IN : PID_OUT;
    if (control) {
        u32 setup = channel->asControl() ? channel->asControl()->setupPacketAddress() : 0;
        // The constant combines the SETUP PID 0x2D with length field 7, meaning 8 bytes, and
        // toggle 0.
        writeTd(b, chain.count, linkTo(b, chain.count + 1), b.status, b.address | 0xE0002D, setup);
        ++chain.count;
    }
    dataTds(b, channel, pid, address, length, control, true, &chain);
    if (control) {
        // The status stage runs against the data direction. Its token has toggle 1 and length
        // field 0x7FF, which stands for zero bytes.
        u32 statusPid = pid == PID_IN ? PID_OUT : PID_IN;
        chain.statusTd = chain.count;
        writeTd(b, chain.count++, LINK_TERMINATE, b.status | STATUS_IOC, statusPid | b.address | 0xFFE80000,
                address + length);
    }
    return chain;
}

void uhci::buildDataChain(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address, u32 length,
                          bool endsChain, UHCIChain* chain) {
    // A chain refused once stays refused, and descriptors from earlier buffers count towards the
    // capacity.
    if (!chain->ok || !usable(device, channel) ||
        chain->count + packets(length, channel->maxPacketSize()) > TD_CAPACITY) {
        chain->ok = false;
        return;
    }
    u32 pid = channel->direction() == USB_IN && length > 0 ? PID_IN : PID_OUT;
    dataTds(start(device, channel), channel, pid, address, length, false, endsChain, chain);
}
