#pragma once
#include "usb/usbcore/USBInterfaces.h"

// The TD chain of one transfer, written into the endpoint's transfer memory:
// TD i at index i, the TD behind the last one left as the ED's tail.
struct OHCIChain {
    // A buffer's data TDs: where they start in the chain and what they carry.
    struct Segment {
        u32 firstTd = 0, tds = 0;
        u32 address = 0, length = 0;
    };
    u32 count = 0;  // TDs written
    Segment segments[2];
    u32 segmentCount = 0;
    bool ok = true;  // false: refused (packet size 0, or more TDs than the memory holds)
};

namespace ohci {
// TDs that fit into an endpoint's 4096 bytes of transfer memory, the tail included.
constexpr u32 TD_CAPACITY = 0x1000 / 16;

// Bytes of the next data TD at address with remaining bytes: never more than
// two pages, and whole packets whenever bytes remain behind it.
u32 chunkAt(u32 address, u32 remaining, u16 maxPacket);

// A control transfer (SETUP, data, STATUS) or, on any other channel, data TDs.
OHCIChain buildTransferChain(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address,
                             u32 length);
// Data TDs for one buffer from TD chain->count on, appended to chain.
void buildDataChain(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address, u32 length,
                    OHCIChain* chain);

// Bytes moved by the chain's data TDs as the controller left them: whole TDs
// that finished, plus the part of the first one that ended early.
u32 bytesDone(const u8* tdMemory, const OHCIChain& chain);
}  // namespace ohci
