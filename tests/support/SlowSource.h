// A slow source for tests that need a copy under way while they act.
#pragma once
#include <memory>
#include "platform/blockdevsvc/BlockDevForwarder.h"
#include "platform/blockdevsvc/FaultBlockDev.h"
#include "platform/windiskadmin/HostDrives.h"

namespace testsupport {

// A target drive that makes the source slow from its first write on.
class SlowsTheSourceOnWrite : public BlockDevForwarder {
public:
    static Ref<BlockDev> create(const Ref<BlockDev>& drive, const Ref<FaultBlockDev>& source, u32 ms) {
        return Ref<BlockDev>(new SlowsTheSourceOnWrite(drive, source, ms));
    }
    u32 write(u64 lba, u32 count, const void* buffer) override {
        source->setDelay(ms);
        return inner->write(lba, count, buffer);
    }
    u32 writeShared(u64 lba, u32 count, u32 byteOffset) override {
        source->setDelay(ms);
        return inner->writeShared(lba, count, byteOffset);
    }

private:
    SlowsTheSourceOnWrite(const Ref<BlockDev>& drive, const Ref<FaultBlockDev>& source, u32 ms)
        : BlockDevForwarder(drive), source(source), ms(ms) {}
    Ref<FaultBlockDev> source;
    u32 ms;
};

// A drive wrapper (HostDrives::setDriveWrapper) that holds a copy under way:
// once the copy writes to a target, every transfer of the first drive waits
// ms, so that the copy runs for many seconds through what a test does
// meanwhile, however loaded the machine, while the scans and the analysis
// before it stay quick.
inline HostDrives::DriveWrapper slowSourceOnceCopying(u32 ms) {
    auto source = std::make_shared<Ref<FaultBlockDev>>();
    return [ms, source](u32 number, const Ref<BlockDev>& drive) -> Ref<BlockDev> {
        if (number == 0) return *source = FaultBlockDev::create(drive);
        return *source ? SlowsTheSourceOnWrite::create(drive, *source, ms) : drive;
    };
}

}  // namespace testsupport
