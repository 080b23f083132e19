#pragma once
#include <atomic>
#include "copycore/task/CopyTask.h"

namespace testsupport {

// A copy task whose figures the test sets: sectors to copy and done, the
// phase, the error code, verification and the end. It counts the resumes and
// aborts asked of it, and has no errors of its own.
class FakeCopyTask final : public CopyTask {
public:
    std::atomic<u64> total{0}, done{0};
    std::atomic<u32> ph{PHASE_INITIALISING}, code{0};
    std::atomic<bool> verify{false}, finished{false};
    std::atomic<int> resumed{0}, aborted{0};

    void start() override {}
    void pause() override {}
    void resume() override { ++resumed; }
    void abort() override { ++aborted; }
    u64 sectorsToCopy() override { return total; }
    u64 sectorsCopied() override { return done; }
    u32 phase() override { return ph; }
    bool isFinished() override { return finished; }
    u64 readErrors() override { return 0; }
    u64 writeErrors(u32) override { return 0; }
    u64 writeErrors() override { return 0; }
    u64 verifyErrors(u32) override { return 0; }
    u64 verifyErrors() override { return 0; }
    u64 verifyReadErrors(u32) override { return 0; }
    u64 verifyReadErrors() override { return 0; }
    bool verifyEnabled() override { return verify; }
    u32 bufferSize() override { return 0x80000; }
    u32 blocksPerTransfer() override { return 1024; }
    bool verifyPassDone() override { return finished && verify; }
    bool copyPassDone() override { return finished; }
    u32 errorCode() override { return code; }
    u64 totalSectors() override { return total; }
    u64 totalSectorsDone() override { return done; }
    u64 sectorsWritten(u32) override { return done; }
    u64 targetPosition(u32) override { return 0; }
    bool targetFailed(u32) override { return false; }
    u64 getOption(u32) override { return 0; }
    void setOption(u32, u64) override {}
    bool hasOption(u32) override { return false; }
    // As the engine does when a target has passed every check, before its first write.
    void accept(u32 target) { targetAccepted(target); }
};

}  // namespace testsupport
