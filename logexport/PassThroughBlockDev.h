#pragma once
#include "platform/blockdevsvc/BlockDev.h"

// A block device that hands every operation to the device inside it, and lets
// the writes through only when it was made writable. The FAT driver of the log
// export gets this wrapper, never the device itself.
class PassThroughBlockDev : public BlockDev {
public:
    // Null when inner is null.
    static Ref<BlockDev> create(const Ref<BlockDev>& inner, bool writable);

    u32 blockSize() override { return inner->blockSize(); }
    u64 blockCount() override { return inner->blockCount(); }
    u32 readShared(u64 lba, u32 count, u32 byteOffset) override { return inner->readShared(lba, count, byteOffset); }
    u32 read(u64 lba, u32 count, void* buffer) override { return inner->read(lba, count, buffer); }
    // A wrapper that is not writable answers 0 blocks and touches nothing.
    u32 writeShared(u64 lba, u32 count, u32 byteOffset) override {
        return writable ? inner->writeShared(lba, count, byteOffset) : 0;
    }
    u32 write(u64 lba, u32 count, const void* buffer) override {
        return writable ? inner->write(lba, count, buffer) : 0;
    }
    bool attachSharedBuffer(const Ref<PMem>& buffer) override { return inner->attachSharedBuffer(buffer); }
    Ref<String> controller() override { return inner->controller(); }
    Ref<String> channel() override { return inner->channel(); }
    Ref<String> device() override { return inner->device(); }
    Ref<String> lun() override { return inner->lun(); }
    Ref<String> name() override { return inner->name(); }
    Ref<String> serial() override { return inner->serial(); }
    Ref<String> vendor() override { return inner->vendor(); }
    Ref<String> firmware() override { return inner->firmware(); }
    u32 flagMask() override { return inner->flagMask(); }
    u32 getFlags() override { return inner->getFlags(); }
    u32 setFlags(u32 flags) override { return inner->setFlags(flags); }
    u32 maxTransfer() override { return inner->maxTransfer(); }
    u32 mediumPresent() override { return inner->mediumPresent(); }
    // Writing back the host's cache is a write: only when writable.
    bool dropCache(u64 lba, u64 count) override { return writable && inner->dropCache(lba, count); }

private:
    PassThroughBlockDev(const Ref<BlockDev>& inner, bool writable) : inner(inner), writable(writable) {}
    Ref<BlockDev> inner;
    bool writable;
};
