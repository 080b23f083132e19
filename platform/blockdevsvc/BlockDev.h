#pragma once
#include <functional>
#include "../system/PMem.h"
#include "../system/String.h"

// The one block-device interface: drivers and services implement it, the
// program's own devices (disks, partitions, views, loop-back and shadow-copy
// devices) offer it, and the engine and the file-system drivers read through
// it. Transfers return the number of blocks done; fewer than asked means failure.
class BlockDev : public virtual Object {
public:
    // Flag bits.
    static constexpr u32 FLAG_IRQ = 0x1;
    static constexpr u32 FLAG_DMA = 0x2;
    static constexpr u32 FLAG_READAHEAD = 0x4;
    static constexpr u32 FLAG_WRITECACHE = 0x8;
    static constexpr u32 FLAG_SINGLE_SECTOR_PIO = 0x100;
    static constexpr u32 FLAG_MULTISECTOR = 0x200;
    static constexpr u32 FLAG_COOLDOWN = 0x1000000;
    static constexpr u32 FLAG_LOCK = 0x2000000;      // hosted: lock the volume
    static constexpr u32 FLAG_REREAD = 0x4000000;    // hosted: re-read after writing
    static constexpr u32 FLAG_DISMOUNT = 0x8000000;  // hosted: dismount the volume
    // read at this lba with count 1 returns the 512-byte ATA IDENTIFY block.
    static constexpr u64 IDENTIFY_LBA = ALL_ONES64;

    // Opens the device published under that name; null when none answers.
    static Ref<BlockDev> create(const Ref<String>& name);

    BlockDev() = default;

    virtual u32 blockSize() = 0;
    virtual u64 blockCount() = 0;
    virtual u32 readShared(u64 lba, u32 count, u32 byteOffset) = 0;
    virtual u32 read(u64 lba, u32 count, void* buffer) = 0;
    virtual u32 writeShared(u64 lba, u32 count, u32 byteOffset) = 0;
    virtual u32 write(u64 lba, u32 count, const void* buffer) = 0;
    virtual bool attachSharedBuffer(const Ref<PMem>& buffer) = 0;
    virtual Ref<String> controller() = 0;
    virtual Ref<String> channel() = 0;
    virtual Ref<String> device() = 0;
    virtual Ref<String> lun() = 0;
    virtual Ref<String> name() = 0;
    virtual Ref<String> serial() = 0;
    virtual Ref<String> vendor() = 0;
    virtual Ref<String> firmware() = 0;
    virtual u32 flagMask() = 0;
    virtual u32 getFlags() = 0;
    virtual u32 setFlags(u32 flags) = 0;
    virtual u32 maxTransfer() = 0;
    virtual u32 mediumPresent() = 0;
    // Writes back what the host caches of blocks [lba, lba + count) and drops
    // it, so that the next read of them comes from the medium itself. False
    // when the device cannot promise that.
    virtual bool dropCache(u64 /*lba*/, u64 /*count*/) { return false; }

    // blockCount, or 0xFFFFFFFF when it does not fit below that.
    u32 blockCount32() { return count32(blockCount()); }
    // A block count, or 0xFFFFFFFF when it does not fit below that.
    static u32 count32(u64 n) { return n < 0xFFFFFFFFull ? u32(n) : 0xFFFFFFFFu; }
};

// Named devices: what the block-device service offers. A name is served by a
// function that opens the device on each request.
struct BlockDevRegistry {
    using Opener = std::function<Ref<BlockDev>()>;
    static void publish(const Ref<String>& name, Opener opener);
    static void publish(const char* name, const Ref<BlockDev>& device);
    static void withdraw(const Ref<String>& name);
    static void withdrawAll();
    static bool has(const Ref<String>& name);
};

// Does the shared-buffer transfers of an implementation through its plain
// transfers, bounds-checked against the attached buffer.
class SharedBufferHelper {
public:
    bool attach(const Ref<PMem>& buffer) {
        shared = buffer;
        return true;
    }
    Ref<PMem> buffer() const { return shared; }
    // Where count blocks of blockSize at byteOffset lie in the buffer; null when outside it.
    u8* window(u32 count, u32 blockSize, u32 byteOffset) const;
    // A shared transfer of dev done through its plain read or write; 0 when
    // the blocks do not lie in the buffer.
    u32 read(BlockDev& dev, u64 lba, u32 count, u32 byteOffset) const;
    u32 write(BlockDev& dev, u64 lba, u32 count, u32 byteOffset) const;

private:
    Ref<PMem> shared;
};
