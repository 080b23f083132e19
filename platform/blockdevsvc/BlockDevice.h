#pragma once
#include "platform/blockdevsvc/BlockDev.h"

// The engine's own block-device interface: the platform device's operations
// in the same order and meaning, and the block count clipped to 32 bits. The
// NTFS driver and the volume information take it; the engine's views offer it.
// It sits beside the platform device, below both, so that the driver asks
// nothing of the engine.
class BlockDevice : public virtual Object {
public:
    BlockDevice() = default;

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
    // blockCount, or 0xFFFFFFFF when it does not fit below that.
    virtual u32 blockCount32() { return count32(blockCount()); }
    // A block count, or 0xFFFFFFFF when it does not fit below that.
    static u32 count32(u64 n) { return n < 0xFFFFFFFFull ? u32(n) : 0xFFFFFFFFu; }
};
