#pragma once
#include "usb/blockservice/USBBlockService.h"

// A USB floppy drive published as a block device: UFI commands, each sent as
// the class request ADSC on the default control pipe, with their data on the
// bulk pipes. The worker thread reads the drive's identity and medium and
// then serves the block-device requests.
class UFIBlockService : public USBBlockService {
public:
    static constexpr int TUR_FAILED = -34;
    static constexpr int SENSE_FAILED = -37;
    static constexpr u32 STATUS_WAIT_MS = 2000;

    UFIBlockService(const Ref<USBDeviceInt>& device, const Ref<Sem>& setUp, const Ref<String>& name);
    ~UFIBlockService() override;

    // "USB" + host type + controller index + "FLOPPY" + device number.
    static Ref<String> serviceName(const Ref<USBDeviceInt>& device);

    void stop() override;
    bool run() override;  // the worker thread

    bool ready() override;
    bool logicalBlockCount(u64* count) override;
    u32 logicalBlockSize() override;
    u32 scale() override { return 1; }
    bool hasGeometry() override { return false; }
    bool beginTransfer(bool write, u64 firstDeviceBlock, u64 deviceBlocks) override;
    bool transferPiece(bool write, u64 firstDeviceBlock, u32 blocks, u8* data) override;
    void deviceInfo(Ref<String> texts[8]) override;
    u32 maxTransfer() override { return 0; }
    u32 mediumPresent() override;

    // What tests look at.
    bool hasMedium() const { return present; }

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

    Ref<USBMemInt> commands[COMMANDS];
    Ref<USBMemInt> scratch, data, sense;
    Ref<USBChannelInt> interrupt;
    u32 senseCounter = 0;
    int lastSense = SENSE_FAILED;  // what the last sense sent to the drive brought
    bool checked = false;
    bool present = false;
};
