#pragma once
#include <atomic>
#include <mutex>
#include <set>
#include "BlockDevForwarder.h"

// Wraps a device and injects faults, for testing error limits, careful
// re-reads and verification: unreadable and unwritable blocks (a transfer
// stops short at the first one), transfers cut to a block count, call counters.
class FaultBlockDev : public BlockDevForwarder {
public:
    static Ref<FaultBlockDev> create(const Ref<BlockDev>& inner);

    void failRead(u64 lba) {
        std::lock_guard<std::mutex> g(lock);
        badReads.insert(lba);
    }
    void failWrite(u64 lba) {
        std::lock_guard<std::mutex> g(lock);
        badWrites.insert(lba);
    }
    void healRead(u64 lba) {
        std::lock_guard<std::mutex> g(lock);
        badReads.erase(lba);
    }
    // Reads of this block return it with its first byte changed, as a medium
    // that loses what was written to it.
    void corruptRead(u64 lba) {
        std::lock_guard<std::mutex> g(lock);
        changedReads.insert(lba);
    }
    void healAll() {
        std::lock_guard<std::mutex> g(lock);
        badReads.clear();
        badWrites.clear();
        changedReads.clear();
    }
    // Every transfer does at most this many blocks (0: no limit).
    void setShortTransfer(u32 maxBlocks) { shortLimit.store(maxBlocks); }
    // Writes silently change the first byte written (a device that lies).
    void setCorruptWrites(bool on) { corrupt.store(on); }
    // Every transfer first waits this long, as a slow medium (0: no wait);
    // only those from block fromLba on of at least minBlocks blocks, when given.
    void setDelay(u32 ms, u64 fromLba = 0, u32 minBlocks = 0) {
        delayFrom.store(fromLba);
        delayMinBlocks.store(minBlocks);
        delayMs.store(ms);
    }

    u64 readCalls() const { return nReadCalls.load(); }
    u64 writeCalls() const { return nWriteCalls.load(); }
    u64 blocksRead() const { return nBlocksRead.load(); }
    u64 blocksWritten() const { return nBlocksWritten.load(); }
    void resetCounters();

    u32 readShared(u64 lba, u32 count, u32 byteOffset) override;
    u32 read(u64 lba, u32 count, void* buffer) override;
    u32 writeShared(u64 lba, u32 count, u32 byteOffset) override;
    u32 write(u64 lba, u32 count, const void* buffer) override;
    bool attachSharedBuffer(const Ref<PMem>& buffer) override { return shared.attach(buffer); }

private:
    explicit FaultBlockDev(const Ref<BlockDev>& inner) : BlockDevForwarder(inner) {}
    // How many blocks from lba a transfer may do before a fault.
    u32 allowed(u64 lba, u32 count, const std::set<u64>& bad);
    SharedBufferHelper shared;
    std::mutex lock;
    std::set<u64> badReads, badWrites, changedReads;
    std::atomic<u32> shortLimit{0};
    std::atomic<bool> corrupt{false};
    std::atomic<u32> delayMs{0}, delayMinBlocks{0};
    std::atomic<u64> delayFrom{0};
    void wait(u64 lba, u32 count);
    std::atomic<u64> nReadCalls{0}, nWriteCalls{0}, nBlocksRead{0}, nBlocksWritten{0};
};
