/*
 * Gives a BlockDevice the BlockDev interface by passing each operation defined here straight to
 * it, with arguments and results unchanged. Nothing is cached, so block count, flags and medium
 * state are asked of the device at each call.
 */
#include "PlatformView.h"

namespace {
class PlatformView : public BlockDev {
public:
    explicit PlatformView(const Ref<BlockDevice>& d) : d(d) {}
    u32 blockSize() override { return d->blockSize(); }
    u64 blockCount() override { return d->blockCount(); }
    u32 readShared(u64 lba, u32 n, u32 off) override { return d->readShared(lba, n, off); }
    u32 read(u64 lba, u32 n, void* b) override { return d->read(lba, n, b); }
    u32 writeShared(u64 lba, u32 n, u32 off) override { return d->writeShared(lba, n, off); }
    u32 write(u64 lba, u32 n, const void* b) override { return d->write(lba, n, b); }
    // The buffer goes to the wrapped device, which also gets the shared transfers; the view keeps
    // no reference of its own.
    bool attachSharedBuffer(const Ref<PMem>& m) override { return d->attachSharedBuffer(m); }
    Ref<String> controller() override { return d->controller(); }
    Ref<String> channel() override { return d->channel(); }
    Ref<String> device() override { return d->device(); }
    Ref<String> lun() override { return d->lun(); }
    Ref<String> name() override { return d->name(); }
    Ref<String> serial() override { return d->serial(); }
    Ref<String> vendor() override { return d->vendor(); }
    Ref<String> firmware() override { return d->firmware(); }
    u32 flagMask() override { return d->flagMask(); }
    u32 getFlags() override { return d->getFlags(); }
    u32 setFlags(u32 f) override { return d->setFlags(f); }
    u32 maxTransfer() override { return d->maxTransfer(); }
    u32 mediumPresent() override { return d->mediumPresent(); }

private:
    Ref<BlockDevice> d;
};
}

Ref<BlockDev> createPlatformView(const Ref<BlockDevice>& device) {
    // A null device gives a null view, so the methods can use d without testing it.
    return device ? Ref<BlockDev>(new PlatformView(device)) : nullptr;
}
