#pragma once
#include "usb/usbcore/USBInterfaces.h"

// The TDs of one transfer, one per packet, in the endpoint's transfer memory.
struct UHCIChain {
    u32 count = 0;              // TDs written
    u32 statusTd = ALL_ONES32;  // a control transfer's STATUS TD
    bool ok = true;             // false: refused (packet size 0, or more TDs than the memory holds)
};

namespace uhci {
// TDs that fit into an endpoint's 0x5000 bytes of transfer memory.
constexpr u32 TD_CAPACITY = 0x5000 / 16;

// SETUP, one TD per data packet and STATUS on a control channel; data TDs
// only on any other.
UHCIChain buildTransferChain(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address,
                             u32 length);
// Data TDs of one buffer from TD chain->count on; endsChain gives the last
// one the terminate link and IOC.
void buildDataChain(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address, u32 length,
                    bool endsChain, UHCIChain* chain);
}  // namespace uhci
