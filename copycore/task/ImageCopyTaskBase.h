#pragma once
#include <atomic>
#include <memory>
#include "CopyTask.h"
#include "TargetCounters.h"
#include "platform/system/Thd.h"

// Thread, pause, resume, abort and counters shared by the imaging tasks. The
// counters are atomics, so that the polling caller always reads whole values
// while the task thread advances them.
class ImageCopyTaskBase : public CopyTask {
public:
    // States; each shows as a phase.
    static constexpr s32 STATE_INITIALISING = 0;
    static constexpr s32 STATE_COPYING = 1;
    static constexpr s32 STATE_INTERMEDIATE = 2;
    static constexpr s32 STATE_VERIFYING = 3;
    static constexpr s32 STATE_FINISHING = 4;
    static constexpr s32 STATE_FINISHED = 5;

    void start() override;
    void pause() override;
    void resume() override;
    void abort() override;
    u64 sectorsToCopy() override { return toCopy.load(); }
    u64 sectorsCopied() override { return copied.load(); }
    u32 phase() override;
    bool isFinished() override { return state.load() >= STATE_FINISHED; }
    u64 readErrors() override { return readErrorCount.load(); }
    u64 writeErrors(u32 target) override;
    u64 writeErrors() override;
    u64 verifyErrors(u32 target) override;
    u64 verifyErrors() override;
    u64 verifyReadErrors(u32 target) override;
    u64 verifyReadErrors() override;
    bool verifyEnabled() override { return false; }
    u32 bufferSize() override { return 0; }
    u32 blocksPerTransfer() override { return transferBlocks.load(); }
    bool verifyPassDone() override { return verifyOk.load() && verifyEnabled(); }
    bool copyPassDone() override { return copyOk.load(); }
    u32 errorCode() override;
    u64 totalSectors() override;
    u64 totalSectorsDone() override;
    u64 sectorsWritten(u32 target) override;
    u64 targetPosition(u32 target) override;
    bool targetFailed(u32 target) override;
    u64 getOption(u32) override { return 0; }
    void setOption(u32, u64) override {}
    bool hasOption(u32) override { return false; }
    u64 neededSectors(u32 target) override { return target < count ? targets[target].neededSectors.load() : 0; }

    u32 targetCount() const { return count; }
    ~ImageCopyTaskBase() override;

protected:
    // A volume step's progress shows through the sector counters.
    friend class ImageTaskProgress;
    // errorLimit 0 means no limit.
    ImageCopyTaskBase(u32 targetCount, u32 errorLimit);
    // The derived task's thread body.
    virtual void run() = 0;
    // The pause check of every work loop; true when the task was aborted and
    // the loop must stop.
    bool waitIfPaused();
    bool cancelled() const { return cancelRequested.load(); }
    // Null for an index out of range.
    TargetCounters* counters(u32 target) { return target < count ? &targets[target] : nullptr; }

    std::atomic<s32> state{STATE_INITIALISING};
    std::atomic<bool> running{false};
    Ref<Sem> wakeSem;
    std::atomic<u32> transferBlocks{1};
    std::atomic<u64> toCopy{0};
    std::atomic<u64> copied{0};
    std::atomic<u64> readErrorCount{0};
    std::atomic<bool> verifyOk{false};
    std::atomic<bool> copyOk{false};
    u32 errorLimit;

private:
    template <class F>
    u64 sum(F field);

    Ref<Mon> control;  // orders the caller's start, pause, resume and abort
    Ref<Thd> thread;
    std::atomic<bool> cancelRequested{false};
    u32 count;
    std::unique_ptr<TargetCounters[]> targets;
};
