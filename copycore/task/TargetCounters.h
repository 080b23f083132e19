#pragma once
#include <atomic>
#include "platform/system/Types.h"

// What a copy task keeps per target. Atomics, so that the polling caller
// reads whole values while the task's threads advance them.
struct TargetCounters {
    std::atomic<u64> writeErrors{0};
    // blocks read back that differ from the source
    std::atomic<u64> verifyErrors{0};
    std::atomic<u64> verifyReadErrors{0};
    std::atomic<u32> errorCode{0};
    std::atomic<u64> sectorsWritten{0};
    // the target's current block
    std::atomic<u64> position{0};
    // set when the target is refused as too small: the sectors it would need
    std::atomic<u64> neededSectors{0};
};
