#pragma once
#include <functional>
#include "platform/blockdevsvc/BlockDev.h"

// Three zero words, what attaching a buffer answers.
struct AttachRecord {
    u32 w[3] = {0, 0, 0};
};

// The one way the driver reaches its device. The
// driver addresses the device in volume sectors; when the volume's sectors are
// larger than the device's blocks (a 4 KiB-sector volume in an image file of
// 512-byte blocks), they are converted here. A read-only adapter writes nothing.
class DevAdapter : public virtual Object {
public:
    DevAdapter(const Ref<BlockDev>& device, bool writable);

    u32 blockSize();
    u64 blockCount();
    AttachRecord attachBuffer(const Ref<PMem>& buffer);
    void detachBuffer();
    // Blocks of blockSize(), counted from the device's start.
    u32 read(u64 first, u32 count, void* address);
    u32 write(u64 first, u32 count, const void* address);
    bool isWritable() const { return writable; }

    // Sector size of the volume; 0 or the block size means no conversion.
    // False when the sector is not a whole number of device blocks.
    bool setSectorSize(u32 bytes);
    u32 sectorSize();
    // The device's size in volume sectors.
    u64 sectorCount();
    // Sectors of sectorSize(); the result counts whole sectors.
    u32 readSectors(u64 first, u32 count, void* address);
    // Nothing is written outside the device; the result counts whole sectors.
    u32 writeSectors(u64 first, u32 count, const void* address);

    Ref<String> vendor();
    Ref<String> controller();
    Ref<String> device();
    Ref<String> lun();

private:
    // count sectors from first through transfer(block, blocks, byte offset in
    // the caller's memory), which answers the blocks it moved; the sectors moved.
    u32 inPieces(u64 first, u32 count, const std::function<u32(u64, u32, u64)>& transfer);

    Ref<BlockDev> dev;
    bool writable;
    u32 blocksPerSector = 1;
};
