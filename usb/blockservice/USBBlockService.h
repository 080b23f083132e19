#pragma once
#include "BlockServiceChannel.h"
#include "platform/blockdevsvc/BlockDevServer.h"
#include "platform/system/Chn.h"
#include "platform/system/Exec.h"
#include "platform/system/Thd.h"
#include "usb/usbcore/USBInterfaces.h"

// The frame of a USB block service (mass-storage unit or floppy drive): a
// class service whose worker thread reads the medium's identity and then
// serves the block-device requests on its named channel. The command set
// (SCSI over bulk-only, UFI) is the kind's.
class USBBlockService : public USBServiceInt, public ConMan, public Exec, public BlockMedium {
public:
    // Opens the channel and starts the worker, once a Ref holds the service:
    // a worker that ends at once then never frees it under its maker.
    void start();

    bool isReady() override { return true; }
    bool connect(u32) override { return true; }
    void disconnect(u32) override {}
    u32 deviceBlockSize() override { return blockSize; }
    u64 deviceBlockCount() override { return blockCount; }

    // What tests look at.
    bool capacityIsValid() const { return capacityValid; }
    bool blocked() const { return stale; }

protected:
    USBBlockService(const Ref<USBDeviceInt>& device, const Ref<Sem>& setUp, const Ref<String>& name, u32 blockSize);
    // DMA memory of the device's host; null once the device is let go.
    Ref<USBMemInt> memory(u32 size);
    // The worker ends by returning: its channel is let go as well; signal
    // tells the creator's wait that the set-up is over.
    void endSetUp(bool signal = true);

    Ref<USBDeviceInt> device;
    Ref<Sem> setUp;
    Ref<String> name;
    BlockServiceChannel channel;
    Ref<Thd> worker;
    Ref<USBChannelInt> controlChannel, bulkIn, bulkOut;
    Ref<String> vendor, product, revision;
    u8 deviceType = 0;
    u32 blockSize;
    u64 blockCount = 0;
    bool capacityValid = false;
    // A medium change, unit attention or not-ready answer blocks transfers
    // until the client asks the medium's size or presence again: a write must
    // never land on a medium put in since.
    bool stale = false;
};
