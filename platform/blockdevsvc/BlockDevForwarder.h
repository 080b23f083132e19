#pragma once
#include "BlockDev.h"

// A device that hands every operation to the device inside it, unchanged.
// Wrappers derive from it and override what they do otherwise; one that
// numbers its blocks otherwise overrides the transfers, the count and
// dropCache. The device is a virtual base, so that a wrapper may also be a
// BlockDev of an interface of its own.
class BlockDevForwarder : public virtual BlockDev {
public:
    u32 blockSize() override { return inner->blockSize(); }
    u64 blockCount() override { return inner->blockCount(); }
    u32 readShared(u64 lba, u32 count, u32 byteOffset) override { return inner->readShared(lba, count, byteOffset); }
    u32 read(u64 lba, u32 count, void* buffer) override { return inner->read(lba, count, buffer); }
    u32 writeShared(u64 lba, u32 count, u32 byteOffset) override { return inner->writeShared(lba, count, byteOffset); }
    u32 write(u64 lba, u32 count, const void* buffer) override { return inner->write(lba, count, buffer); }
    bool attachSharedBuffer(const Ref<PMem>& buffer) override {
        sharedBuffer = buffer;
        return inner->attachSharedBuffer(buffer);
    }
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
    bool dropCache(u64 lba, u64 count) override { return inner->dropCache(lba, count); }

    // The buffer last passed on to the inner device.
    Ref<PMem> attachedBuffer() const { return sharedBuffer; }

protected:
    explicit BlockDevForwarder(const Ref<BlockDev>& inner) : inner(inner) {}

    Ref<BlockDev> inner;
    Ref<PMem> sharedBuffer;
};
