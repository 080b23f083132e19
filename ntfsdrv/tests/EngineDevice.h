#pragma once
#include "copycore/blockdev/ForwardingBlockDev.h"

// A platform device seen as the engine's BlockDevice, as the engine hands
// its devices to the driver.
class EngineDevice : public ForwardingBlockDev {
public:
    static Ref<BlockDevice> over(const Ref<BlockDev>& d) { return Ref<BlockDevice>(new EngineDevice(d)); }
    u32 readShared(u64 lba, u32 count, u32 off) override { return inner->readShared(lba, count, off); }
    u32 read(u64 lba, u32 count, void* b) override { return inner->read(lba, count, b); }
    u32 writeShared(u64 lba, u32 count, u32 off) override { return inner->writeShared(lba, count, off); }
    u32 write(u64 lba, u32 count, const void* b) override { return inner->write(lba, count, b); }

private:
    explicit EngineDevice(const Ref<BlockDev>& d) : ForwardingBlockDev(d, d->blockCount()) {}
};
