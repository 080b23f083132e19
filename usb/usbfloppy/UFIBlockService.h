#pragma once
#include "platform/blockdevsvc/BlockDevServer.h"
#include "usb/blockservice/BlockServiceChannel.h"
#include "platform/system/Chn.h"
#include "platform/system/Exec.h"
#include "platform/system/Thd.h"
#include "usb/usbcore/USBInterfaces.h"

// A USB floppy drive published as a block device: UFI commands, each sent as
// the class request ADSC on the default control pipe, with their data on the
// bulk pipes. The worker thread reads the drive's identity and medium and
// then serves the block-device requests.
class UFIBlockService : public USBServiceInt, public ConMan, public Exec, public BlockMedium {
public:
    static constexpr int TUR_FAILED = -34;
    static constexpr int SENSE_FAILED = -37;
    static constexpr u32 STATUS_WAIT_MS = 2000;

    UFIBlockService(const Ref<USBDeviceInt>& device, const Ref<Sem>& setUp, const Ref<String>& name);
    ~UFIBlockService() override;
    // Opens the channel and starts the worker, once a Ref holds the service:
    // a worker that ends at once then never frees it under its maker.
    void start();

    // "USB" + host type + controller index + "FLOPPY" + device number.
    static Ref<String> serviceName(const Ref<USBDeviceInt>& device);

    void stop() override;
    bool isReady() override { return true; }
    bool connect(u32) override { return true; }
    void disconnect(u32) override {}
    bool run() override;  // the worker thread

    bool ready() override;
    bool logicalBlockCount(u64* count) override;
    u32 logicalBlockSize() override;
    u32 deviceBlockSize() override { return blockSize; }
    u64 deviceBlockCount() override { return blockCount; }
    u32 scale() override { return 1; }
    bool hasGeometry() override { return false; }
    bool beginTransfer(bool write, u64 firstDeviceBlock, u64 deviceBlocks) override;
    bool transferPiece(bool write, u64 firstDeviceBlock, u32 blocks, u8* data) override;
    void deviceInfo(Ref<String> texts[8]) override;
    u32 maxTransfer() override { return 0; }
    u32 mediumPresent() override;

    // What tests look at.
    bool hasMedium() const { return present; }
    bool blocked() const { return stale; }
    bool capacityIsValid() const { return capacityValid; }

private:
    enum Command { INQUIRY, CAPACITY, FORMAT_CAPACITIES, SENSE, START_STOP, READ10, WRITE10, TUR, COMMANDS };

    // Transport and commands (UFITransport.cpp).
    void buildCommands();
    int send(Command c);
    // Fewer than least bytes is a failed answer.
    int receive(const Ref<USBMemInt>& buffer, u32 length, u32 least);
    int inquiry(const Ref<USBMemInt>& buffer);
    int readCapacity(const Ref<USBMemInt>& buffer);
    int readFormatCapacities(const Ref<USBMemInt>& buffer);
    int startStopUnit(bool start);
    int requestSense(const Ref<USBMemInt>& buffer);
    int testUnitReady();
    void setTransfer(Command c, u64 firstBlock, u32 blocks);

    // Medium (UFIBlockService.cpp).
    void mediumCheck();
    bool senseAfterUnitCheck();
    void takeCapacity(u64 count, u32 size, bool lastAllOnes);
    void endSetUp();
    Ref<USBMemInt> memory(u32 size);

    u32 blockSize = 0;
    u64 blockCount = 0;
    u8 deviceType = 0;
    Ref<USBMemInt> commands[COMMANDS];
    Ref<USBMemInt> scratch, data, sense;
    Ref<Thd> worker;
    BlockServiceChannel channel;
    Ref<USBDeviceInt> device;
    Ref<USBChannelInt> controlChannel;
    Ref<USBChannelInt> bulkIn, bulkOut;
    Ref<USBChannelInt> interrupt;
    Ref<Sem> setUp;
    Ref<String> name;
    Ref<String> vendor, product, revision;
    u32 senseCounter = 0;
    int lastSense = SENSE_FAILED;  // what the last sense sent to the drive brought
    bool checked = false;
    bool present = false;
    bool capacityValid = false;
    // A medium change or a not-ready answer blocks transfers until the client
    // asks the medium's presence or size again: a write must never land on a
    // floppy put in since.
    bool stale = false;
};
