#pragma once
#include "usb/usbcore/USBInterfaces.h"

// The chains of transfer descriptors of one transfer, written into the
// channel's transfer memory (qTD i at memory + 64 i), and the translation of
// the controller's status into results.
struct EHCIChain {
    u8* memory = nullptr;
    u32 physical = 0;
    u32 capacity = 0;  // qTDs that fit

    // SETUP, the data stage (at most 4096 bytes) when length is not 0, STATUS.
    // The number of qTDs (2 or 3); 0 when the memory does not hold them.
    u32 buildControl(u32 setupAddress, u8 direction, u32 address, u32 length);
    // A data chain from qTD first: qTDs of up to 20480 bytes less the first's
    // page offset, each but the last a whole number of packets, toggles from
    // the channel; last: the chain ends the transfer (IOC, terminate), else
    // its last qTD links on to the next slot. The number of qTDs; 0 when
    // length is 0, ALL_ONES32 when the memory does not hold them.
    u32 buildData(u32 first, const Ref<USBChannelInt>& channel, u8 pid, u32 address, u32 length, bool last);
    // Bytes the controller moved in qTDs [first, first + count).
    u32 transferred(u32 first, u32 count) const;
    // The toggle of the next packet after qTDs [0, count), as the controller left it.
    u8 nextToggle(u32 count) const;
    u32 token(u32 i) const;
    bool active(u32 i) const;
    u32 address(u32 i) const { return physical + 64 * i; }
};

// The result of a halted transfer from its overlay token.
int ehciHaltResult(u32 token, u8 endpoint, u8 direction);
