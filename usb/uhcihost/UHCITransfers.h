#pragma once
#include <functional>
#include "UHCIQueue.h"
#include "UHCITransferChain.h"
#include "usb/hostcommon/TransferHooks.h"

// The data path of one controller: its three queues, the endpoint slots, and
// transfers linked into a queue, waited for and turned into a result.
class UHCITransfers : public virtual Object {
public:
    struct Host : TransferHooks {
        // Before a transfer on a device of that root port: false when the port
        // saw a connect change (the transfer is then refused with -29).
        std::function<bool(u8 port, bool interruptChannel)> portReady;
    };
    // Over the three queue blocks (interrupt, bulk, control) whose heads the
    // controller's start has written.
    static Ref<UHCITransfers> create(u32 interruptPhys, u8* interruptQhs, u32 bulkPhys, u8* bulkQhs, u32 controlPhys,
                                     u8* controlQhs, Host host);

    Ref<UHCIQueue> queueFor(u8 transferType);
    int transfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address, u32 length);
    int transferPair(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address1, u32 length1,
                     u32 address2, u32 length2, u32 resultLength);
    int allocEndpointSlot(const Ref<USBChannelInt>& channel);
    void freeEndpointSlot(u8 transferType, u32 slot);

    // Links a built chain, waits for it and gives 0 or a result; *count holds
    // the data bytes the finished TDs moved.
    int runTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, const UHCIChain& chain,
                    u32* count);
    // The result of a TD's status word: 0 while it gives none.
    static int statusResult(u32 status, u8 endpoint);

private:
    UHCITransfers() = default;
    int finish(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, const UHCIChain& chain,
               u32 requested, u32 successLength);
    Ref<UHCIQueue> control, bulk, interrupt;
    Host host;
};
