#pragma once
#include "platform/blockdevsvc/BlockDevice.h"

// What every wrapper passes on unchanged to the device it wraps; the four
// transfers are the wrapper's own. The count is fixed when the wrapper is made.
template <class... Interfaces>
class ForwardingBlockDevBase : public Interfaces... {
public:
    u32 blockSize() override { return inner->blockSize(); }
    u64 blockCount() override { return count; }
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

    Ref<BlockDev> innerDevice() const { return inner; }
    Ref<PMem> attachedBuffer() const { return sharedBuffer; }

protected:
    ForwardingBlockDevBase(const Ref<BlockDev>& inner, u64 count) : inner(inner), count(count) {}

    Ref<BlockDev> inner;
    u64 count;
    Ref<PMem> sharedBuffer;
};

// The engine form: a BlockDevice for the NTFS driver and the volume
// information, and a platform BlockDev for the analysers and volume steps.
class ForwardingBlockDev : public ForwardingBlockDevBase<BlockDevice, BlockDev> {
protected:
    ForwardingBlockDev(const Ref<BlockDev>& inner, u64 count) : ForwardingBlockDevBase(inner, count) {}
};

// The platform form, with the 32-bit count as an operation of its own.
class ForwardingPlatformBlockDev : public ForwardingBlockDevBase<BlockDev> {
public:
    // blockCount, or 0xFFFFFFFF when it does not fit below that.
    u32 blockCount32() {
        u64 n = blockCount();
        return n < 0xFFFFFFFFull ? u32(n) : 0xFFFFFFFFu;
    }

protected:
    ForwardingPlatformBlockDev(const Ref<BlockDev>& inner, u64 count) : ForwardingBlockDevBase(inner, count) {}
};
