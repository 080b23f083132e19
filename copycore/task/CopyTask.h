#pragma once
#include <functional>
#include "platform/system/Object.h"

// The one interface through which the application drives a long-running job
// of the engine: it starts the task once, then polls it every second.
class CopyTask : public virtual Object {
public:
    // Phase codes.
    static constexpr u32 PHASE_NONE = 0;
    static constexpr u32 PHASE_COPYING = 2;
    static constexpr u32 PHASE_INTERMEDIATE = 4;
    static constexpr u32 PHASE_VERIFYING = 5;
    static constexpr u32 PHASE_INITIALISING = 7;
    static constexpr u32 PHASE_FINISHING = 8;

    // Task error codes.
    static constexpr u32 ERROR_NO_SPACE = 0x80001001;
    static constexpr u32 ERROR_IMAGE_EXISTS = 0x80001002;
    static constexpr u32 ERROR_RESTORE_SETUP = 0x80001003;
    static constexpr u32 ERROR_TARGET_UNUSABLE = 0x80001004;
    // The image to restore is damaged, or was never finished.
    static constexpr u32 ERROR_IMAGE_DAMAGED = 0x80001005;
    static constexpr u32 ERROR_IMAGE_INCOMPLETE = 0x80001006;
    // A write to a target failed and the task has paused itself.
    static constexpr u32 ERROR_WRITE_PAUSED = 0x1000;

    CopyTask() = default;

    virtual void start() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void abort() = 0;
    virtual u64 sectorsToCopy() = 0;
    virtual u64 sectorsCopied() = 0;
    virtual u32 phase() = 0;
    virtual bool isFinished() = 0;
    virtual u64 readErrors() = 0;
    virtual u64 writeErrors(u32 target) = 0;
    virtual u64 writeErrors() = 0;
    virtual u64 verifyErrors(u32 target) = 0;
    virtual u64 verifyErrors() = 0;
    virtual u64 verifyReadErrors(u32 target) = 0;
    virtual u64 verifyReadErrors() = 0;
    virtual bool verifyEnabled() = 0;
    virtual u32 bufferSize() = 0;
    virtual u32 blocksPerTransfer() = 0;
    virtual bool verifyPassDone() = 0;
    virtual bool copyPassDone() = 0;
    virtual u32 errorCode() = 0;
    virtual u64 totalSectors() = 0;
    virtual u64 totalSectorsDone() = 0;
    virtual u64 sectorsWritten(u32 target) = 0;
    virtual u64 targetPosition(u32 target) = 0;
    virtual bool targetFailed(u32 target) = 0;
    virtual u64 getOption(u32 id) = 0;
    virtual void setOption(u32 id, u64 value) = 0;
    virtual bool hasOption(u32 id) = 0;
    // The sectors a target refused as too small would need; 0 when it was
    // not refused for its size.
    virtual u64 neededSectors(u32 target) {
        (void)target;
        return 0;
    }

    // Called on the task's thread once for every target that passed every
    // check that can refuse it, before anything is written to any target; a
    // refused target is never named, so that it stays as it was.
    void setBeforeFirstWrite(std::function<void(u32 target)> f) { beforeFirstWrite = std::move(f); }

protected:
    void targetAccepted(u32 target) {
        if (beforeFirstWrite) beforeFirstWrite(target);
    }

private:
    std::function<void(u32 target)> beforeFirstWrite;
};
