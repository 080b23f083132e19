#pragma once
#include <atomic>
#include <mutex>
#include "usb/blockservice/USBBlockService.h"

// One logical unit of a bulk-only mass-storage device, published as a block
// device: the worker thread reads the unit's capacity and then serves the
// block-device requests through SCSI commands over the bulk pipes. The units
// of one device share the pipes under one monitor.
class BulkOnlyBlockService : public USBBlockService {
public:
    // Transport and SCSI failures.
    static constexpr int NOT_READY = -32;
    static constexpr int UNIT_ATTENTION = -33;
    static constexpr int TUR_FAILED = -34;
    static constexpr int INQUIRY_FAILED = -35;
    static constexpr int CAPACITY_FAILED = -36;
    static constexpr int SENSE_FAILED = -37;
    static constexpr int READ_FAILED = -38;
    static constexpr int WRITE_FAILED = -39;
    static constexpr int START_STOP_FAILED = -42;

    BulkOnlyBlockService(const Ref<USBDeviceInt>& device, const Ref<Mon>& monitor, u8 unit, const Ref<Sem>& setUp,
                         const Ref<String>& name, u32 interfaceNumber, bool mode4K);
    ~BulkOnlyBlockService() override;

    // The published name of a unit.
    static Ref<String> serviceName(const Ref<USBDeviceInt>& device, u8 unit);
    // The text of one INQUIRY field: control bytes, leading and doubled blanks dropped.
    static Ref<String> inquiryText(const u8* field, u32 length);

    void stop() override;
    bool run() override;  // the worker thread

    bool ready() override;
    bool logicalBlockCount(u64* count) override;
    u32 logicalBlockSize() override;
    u32 scale() override { return scaleFactor; }
    bool hasGeometry() override { return !mode4K; }
    bool beginTransfer(bool write, u64 firstDeviceBlock, u64 deviceBlocks) override;
    bool transferPiece(bool write, u64 firstDeviceBlock, u32 blocks, u8* data) override;
    bool transferPieceAt(bool write, u64 firstDeviceBlock, u32 blocks, u8* data, u32 busAddress) override;
    void deviceInfo(Ref<String> texts[8]) override;
    u32 maxTransfer() override { return BlockDevCommand::pieceBytes; }
    u32 mediumPresent() override;
    void flagsChanged(u32 flags) override { coolDown = flags & BlockDevServer::FLAG_MASK; }

private:
    enum Block { INQUIRY, CAPACITY10, CAPACITY16, SENSE, READ10, WRITE10, READ16, WRITE16, TUR, START_STOP, BLOCKS };
    // Commands whose byte 1 holds protection (or reserved) bits where older
    // devices took the unit number.
    static bool carriesProtectionBits(Block b);

    // Transport (BulkOnlyTransport.cpp).
    void buildCommandBlocks();
    int send(const Ref<USBMemInt>& mem, u32 length);
    int receive(const Ref<USBMemInt>& mem, u32 length);
    int sendPair(u32 address1, u32 length1, u32 address2, u32 length2);
    int receivePair(u32 address1, u32 length1, u32 address2, u32 length2);
    int inPair(u32 address1, u32 length1, u32 address2, u32 length2);
    void salvage(bool senseAllowed);
    int dataIn(Block cmd, u32 address, u32 length, int error);
    int dataOut(Block cmd, u32 address, u32 length, int error);
    int inquiry(const Ref<USBMemInt>& buffer);
    int readCapacity(const Ref<USBMemInt>& buffer);
    int testUnitReady();
    int requestSense(const Ref<USBMemInt>& buffer);
    int startStopUnit(bool start);
    void resetRecovery();
    int control(u8 requestType, u8 request, u16 value, u16 index);
    bool cswValid(const Ref<USBMemInt>& status) const;
    // What the status block says of a command: passed, or error after the
    // sense request or reset its status calls for; otherStatus for the rest.
    int judge(int passed, int error, int otherStatus);
    u8 cswStatus(const Ref<USBMemInt>& status) const { return status->data()[12]; }
    void setTransfer(Block cmd, u64 lba, u32 blocks);

    // Medium (BulkOnlyBlockService.cpp).
    // One read or write piece, its data at busAddress (0: through bytes).
    bool movePiece(bool write, u64 first, u32 count, u8* bytes, u32 busAddress);
    int capacityProcedure();
    bool takeCapacity(const u8* data);
    void mediumCheck();

    u8 unit;
    bool unitAttention = false, notReady = false;
    Ref<USBMemInt> blocks[BLOCKS];
    Ref<USBMemInt> data, statusBuffer, recoveryStatus, senseBuffer, scratch;
    u32 interfaceNumber;
    Ref<Mon> monitor;
    u32 recoveryCounter = 0;
    bool mediumKnown = false;
    bool mode4K;
    u32 scaleFactor = 1;
    u64 lastUnitCheck = 0;
    std::atomic<bool> coolDown{false};
    bool use16 = false;
    bool inCapacity = false;  // the capacity procedure does not start itself again
};
