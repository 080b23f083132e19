#pragma once
#include <mutex>
#include <string>
#include <vector>
#include "platform/system/Types.h"

// A USB floppy drive as its own side sees it: UFI commands over the
// control/bulk/interrupt transport, media on image files. It answers the
// transport's three parts (the command block of the class request, the bulk
// data stages, the 2-byte interrupt status) and keeps the sense of the last
// command. The hardware link's stand-in puts it on an emulated controller;
// the transfer-level test double puts it on a test port.
class UfiDrive {
public:
    static constexpr u32 BLOCK_BYTES = 512;
    static constexpr u32 HD_BLOCKS = 2880;  // 1.44 MB
    static constexpr u32 DD_BLOCKS = 1440;  // 720 KB
    static constexpr u8 BULK_IN = 0x81, BULK_OUT = 0x02, INTERRUPT_IN = 0x83;
    static constexpr u16 VENDOR = 0x1D6B, PRODUCT = 0x5F01;
    // A refused command block or a data stage out of turn: the pipe stalls.
    static constexpr int STALL = -1;

    UfiDrive() = default;
    ~UfiDrive();
    UfiDrive(const UfiDrive&) = delete;
    UfiDrive& operator=(const UfiDrive&) = delete;

    // The descriptors: one interface of class 8, subclass 4 (UFI), protocol 0
    // (with the command-completion interrupt); full speed.
    static std::vector<u8> deviceDescriptor();
    static std::vector<u8> configurationDescriptor();
    // String descriptors 0 (languages), 1 maker, 2 product; empty for others.
    static std::vector<u8> stringDescriptor(u8 index);

    // Puts a medium in: an image file of 1.44 MB or 720 KB, opened read-only
    // when write-protected. A medium change shows as a unit attention.
    bool insert(const std::string& imagePath, bool writeProtected, std::string* error);
    void eject();
    bool present();
    // A bus reset: a command under way is dropped; the medium stays.
    void reset();

    // The transport. command: the class request's data (a 12-byte command
    // block); 0 accepted, STALL refused (the sense says why).
    int command(const u8* block, u32 length);
    // Bulk stages: bytes moved, or STALL.
    int bulkIn(u8* data, u32 length);
    int bulkOut(const u8* data, u32 length);
    // The status of the last command (ASC, ASCQ); 0 when none is pending.
    int interruptIn(u8* data, u32 length);

    // Knob: READ CAPACITY answers this last block and block length instead
    // of the medium's, as broken drives do.
    void reportCapacity(u32 lastBlock, u32 blockLength);
    // What the drive was sent: the operation codes, in order.
    std::vector<u8> operations();

private:
    void fail(u8 key, u8 asc, u8 ascq);
    void formatCapacities(u32 allocation);
    bool rangeOk(u64 lba, u32 count);

    std::mutex lock;
    int fd = -1;
    u32 blocks = 0;
    bool writeProtected = false;
    bool attention = false;
    u8 senseKey = 0, asc = 0, ascq = 0;
    u8 status[2] = {};
    bool statusPending = false;
    std::vector<u8> pendingIn;  // data of the command's IN stage
    u64 writeBlock = 0;
    u32 writeLeft = 0;  // bytes the command's OUT stage still brings
    std::vector<u8> written;
    bool capacityKnob = false;
    u32 knobLast = 0, knobLength = 0;
    std::vector<u8> ops;
};
