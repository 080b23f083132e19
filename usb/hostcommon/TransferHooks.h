#pragma once
#include <functional>
#include "usb/usbcore/USBInterfaces.h"

// What a controller kind's data path needs of its host program beyond the
// schedules.
struct TransferHooks {
    // Waits out another thread's recovery; the generation to compare with.
    std::function<u32()> enterTransfer;
    std::function<u32()> generation;  // the recovery generation now
    // CLEAR_FEATURE(ENDPOINT_HALT) of the channel's endpoint, then DATA0.
    std::function<void(const Ref<USBDeviceInt>&, const Ref<USBChannelInt>&)> clearHalt;
    std::function<bool()> interrupts;  // an interrupt thread signals completions
};
