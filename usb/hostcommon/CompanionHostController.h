#pragma once
#include "HostController.h"
#include "HostLog.h"

// The frame of a companion controller kind (UHCI, OHCI): Hw is its own
// controller object, whose transfers() data path moves the data. Transfers
// and endpoint slots are refused until the controller runs.
template <class Hw>
class CompanionHostController : public HostController {
public:
    bool isStarted() const { return started; }
    Ref<Hw> hardware() { return hw; }

    int transferOut(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) override {
        return started ? hw->transfers()->transfer(device, channel, address, length) : USB_GONE;
    }
    int transferIn(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address, u32 length) override {
        return started ? hw->transfers()->transfer(device, channel, address, length) : USB_GONE;
    }
    // A whole pair answers the length of its data stage: the second buffer
    // going out, the first coming in.
    int transferOutPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address1, u32 length1, u32 address2,
                        u32 length2) override {
        return started ? hw->transfers()->transferPair(device, channel, address1, length1, address2, length2, length2)
                       : USB_GONE;
    }
    int transferInPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 address1, u32 length1, u32 address2,
                       u32 length2) override {
        return started ? hw->transfers()->transferPair(device, channel, address1, length1, address2, length2, length1)
                       : USB_GONE;
    }
    int allocEndpointSlot(Ref<USBChannelInt> channel) override {
        return started ? hw->transfers()->allocEndpointSlot(channel) : USB_NO_SLOT;
    }
    void freeEndpointSlot(u8 transferType, u32 slot) override {
        if (started) hw->transfers()->freeEndpointSlot(transferType, slot);
    }

protected:
    using HostController::HostController;

    // Construction's common end, once the controller runs: its threads start
    // and transfers are let through.
    void goLive(const char* upText) {
        lockRef();
        startThreads(true);
        unlockRef();
        started = true;
        hostlog::line(upText, index);
    }

    Ref<Hw> hw;
    bool started = false;
};
