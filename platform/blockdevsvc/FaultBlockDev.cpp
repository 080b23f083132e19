/*
 * Passes transfers to an inner block device while adding faults on demand: delays, short counts,
 * bad blocks and altered data. Both read and write count the call, wait, then ask allowed how many
 * blocks may go through. Shared transfers are turned into plain ones on the buffer's window, so
 * they meet the same faults.
 */
#include "FaultBlockDev.h"
#include "../system/Thd.h"
#include <vector>
#include "../system/Mem.h"

Ref<FaultBlockDev> FaultBlockDev::create(const Ref<BlockDev>& inner) {
    if (!inner) return nullptr;
    return Ref<FaultBlockDev>(new FaultBlockDev(inner));
}

void FaultBlockDev::resetCounters() {
    nReadCalls = 0;
    nWriteCalls = 0;
    nBlocksRead = 0;
    nBlocksWritten = 0;
}

void FaultBlockDev::wait(u64 lba, u32 count) {
    u32 ms = delayMs.load();
    if (ms && lba >= delayFrom.load() && count >= delayMinBlocks.load()) Thd::sleep(ms);
}

u32 FaultBlockDev::allowed(u64 lba, u32 count, const std::set<u64>& bad) {
    u32 limit = shortLimit.load();
    // A limit of 0 means none.
    if (limit && count > limit) count = limit;
    std::lock_guard<std::mutex> g(lock);
    auto it = bad.lower_bound(lba);
    // Only blocks before the first bad one pass: 16 blocks from 100 with 105 bad give 5, and with
    // 100 bad give 0.
    if (it != bad.end() && *it < lba + count) count = u32(*it - lba);
    return count;
}

u32 FaultBlockDev::read(u64 lba, u32 count, void* buffer) {
    ++nReadCalls;
    wait(lba, count);
    // Identify reads can be delayed but skip the other faults, and add nothing to the block
    // counter.
    if (lba == IDENTIFY_LBA) return inner->read(lba, count, buffer);
    u32 n = allowed(lba, count, badReads);
    u32 done = n ? inner->read(lba, n, buffer) : 0;
    if (done) {
        std::lock_guard<std::mutex> g(lock);
        u32 bs = inner->blockSize();
        // Flips the first byte of each listed block in the caller's buffer; the device's data
        // stays as it is.
        for (auto it = changedReads.lower_bound(lba); it != changedReads.end() && *it < lba + done; ++it)
            static_cast<u8*>(buffer)[(*it - lba) * bs] ^= 0xFF;
    }
    nBlocksRead += done;
    return done;
}

u32 FaultBlockDev::write(u64 lba, u32 count, const void* buffer) {
    ++nWriteCalls;
    wait(lba, count);
    u32 n = allowed(lba, count, badWrites);
    u32 done = 0;
    if (n && corrupt.load()) {
        // The caller's buffer is const, so the flipped byte goes into a copy.
        std::vector<u8> copy(size_t(n) * inner->blockSize());
        Mem::copy(buffer, copy.data(), copy.size());
        copy[0] ^= 0xFF;
        done = inner->write(lba, n, copy.data());
    } else if (n) {
        done = inner->write(lba, n, buffer);
    }
    nBlocksWritten += done;
    return done;
}

u32 FaultBlockDev::readShared(u64 lba, u32 count, u32 off) {
    u8* w = shared.window(count, blockSize(), off);
    return w ? read(lba, count, w) : 0;
}

u32 FaultBlockDev::writeShared(u64 lba, u32 count, u32 off) {
    u8* w = shared.window(count, blockSize(), off);
    return w ? write(lba, count, w) : 0;
}
