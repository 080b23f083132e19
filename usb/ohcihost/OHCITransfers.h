#pragma once
#include "OHCIEndpointList.h"
#include "OHCIPeriodicTree.h"
#include "OHCITransferChain.h"
#include "usb/hostcommon/TransferHooks.h"
#include "platform/system/RegisterAccess.h"

// The data path of one controller: its control and bulk lists and periodic
// tree, the endpoint slots, and transfers queued on an endpoint's ED, waited
// for and turned into a result.
class OHCITransfers : public virtual Object {
public:
    using Host = TransferHooks;
    // Over three zeroed 4096-byte blocks (control, bulk, periodic), given by
    // physical address and mapping; the EDs 0 of both lists become the pipe of
    // address 0, skipped.
    static Ref<OHCITransfers> create(const Ref<RegisterAccess>& regs, u32 controlPhys, u8* control, u32 bulkPhys,
                                     u8* bulk, u32 periodicPhys, u8* periodic, Host host);

    Ref<OHCIEndpointList> controlList() { return control; }
    Ref<OHCIEndpointList> bulkList() { return bulk; }
    Ref<OHCIPeriodicTree> periodicTree() { return tree; }

    int transfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address, u32 length);
    // Two buffers in one chain; the result for a whole success is resultLength.
    int transferPair(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 address1, u32 length1,
                     u32 address2, u32 length2, u32 resultLength);
    int allocEndpointSlot(const Ref<USBChannelInt>& channel);
    void freeEndpointSlot(u8 transferType, u32 slot);
    void configureDefaultPipe(u32 speed) { control->setDefaultSpeed(speed); }

    // Queues a built chain, waits for it and gives 0 or a result; for a data
    // underrun (-20) *count holds the bytes that were moved.
    int runTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, const OHCIChain& chain,
                    u32* count);

    // The result of the first TD whose condition code reports one; 0 when none does.
    static int conditionResult(u32 cc, u8 endpoint);

private:
    OHCITransfers() = default;
    int finish(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, const OHCIChain& chain,
               u32 successLength);
    Ref<RegisterAccess> regs;
    Ref<OHCIEndpointList> control, bulk;
    Ref<OHCIPeriodicTree> tree;
    Host host;
};
