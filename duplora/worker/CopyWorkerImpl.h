#pragma once
#include <atomic>
#include <mutex>
#include "CopyWorker.h"
#include "partition/Partition.h"
#include "platform/textio/StdIO.h"

// What the worker's files share.
namespace copyworker {
// A drive, partition or volume that is not chosen.
constexpr u32 NONE = 0xFFFFFFFF;
// The worker's log: standard output, numbers in decimal.
inline Ref<CharPrinter> log() {
    Ref<CharPrinter> p = StdIO::out();
    p->dec();
    return p;
}
}  // namespace copyworker

// The worker's state; its operations are spread over the files named after
// what they do (resolution, set-up, locks, progress).
class CopyWorkerImpl final : public CopyWorker {
public:
    CopyWorkerImpl();

    bool resolveSource() override;
    bool resolveTargets() override;
    bool allLocksAcquired() override { return allLocks; }

    u32 bufferSize() override { return task ? task->bufferSize() : 0; }
    u64 sectorsCopied() override { return task ? task->sectorsCopied() : 0; }
    u32 phase() override { return task ? task->phase() : 0; }
    u64 sectorsToCopy() override { return task ? task->sectorsToCopy() : 0; }
    u64 readErrors() override { return task ? task->readErrors() : 0; }
    u64 writeErrors(u32 t) override { return task ? task->writeErrors(t) : 0; }
    u64 totalWriteErrors() override { return task ? task->writeErrors() : 0; }
    u64 verifyErrors(u32 t) override { return task ? task->verifyErrors(t) : 0; }
    u64 totalVerifyErrors() override { return task ? task->verifyErrors() : 0; }
    u64 sectorsWritten(u32 t) override { return task ? task->sectorsWritten(t) : 0; }
    bool targetFailed(u32 t) override { return task && task->targetFailed(t); }
    bool verifyEnabled() override { return task && task->verifyEnabled(); }
    bool isFinished() override { return task && task->isFinished(); }
    bool copyPassDone() override { return task && task->copyPassDone(); }
    bool verifyPassDone() override { return task && task->verifyPassDone(); }
    void pauseTask() override {
        if (task) task->pause();
    }
    void abortTask() override {
        if (task) task->abort();
    }
    void resumeTask() override {
        if (task) task->resume();
    }
    u32 taskErrorCode() override { return task ? task->errorCode() : 0; }
    u64 neededSectors(u32 t) override { return task ? task->neededSectors(t) : 0; }

    std::vector<Ref<Disk>> targetDevices() override { return targetDisks; }
    std::vector<u32> targetPartitions() override { return targetParts; }
    Ref<Disk> sourceDevice() override { return sourceDisk; }
    u32 sourcePartition() override { return sourcePart; }

    void setResizeFilesystem(bool r) override { resize = r; }
    void setResize(bool r, const Ref<TList<AreaInfo>>& areas) override {
        resize = r;
        resizeAreas = areas;
    }
    std::vector<u64> targetCapacities() override { return capacities; }
    u64 sourceVolumeOffset() override { return sourceOffset; }
    std::vector<u64> targetOffsets() override { return targetOffs; }

    Ref<CopySource> createCopySource() override;

    void setImageElement(s32 e) override { element = e; }
    void setImageElementRecord(AreaInfo a) override { elementArea = a; }
    s32 imageElement() override { return element; }

    u64 smallestTargetCapacity() override;
    u64 largestTargetCapacity() override;
    std::vector<u32> targetDrives() override { return targetIndexes; }
    bool hasSeveralTargets() override { return targetDisks.size() > 1; }
    bool sourceIsShadowCopy() override { return sourceShadow; }

    Ref<String> writeLockFailures() override { return writeFailures; }
    Ref<String> readLockFailures() override { return readFailures; }

    void startCopy() override;
    bool hasTask() override { return bool(task); }
    void setOptionStore(const Ref<OptionStore>& o) override { options = o; }
    void adjustOptions() override;

    void releaseVolumes() override;
    void lockVolumes() override;
    void applyDriveTuning(const Ref<BlockDev>& source) override;
    void clearTargetBootBlocks() override;
    bool targetWritten() override { return targetTouched.load(); }
    bool targetReached(u32 target) override;
    Ref<String> writeLockFailedDrives() override { return lockedDrives; }
    Ref<String> unwritableTargets() override { return unwritable; }

    bool sourceImageExists() override;
    bool sourceImageDamaged() override;
    bool targetImageExists() override;
    std::vector<Ref<String>> sourceImageNames() override;
    void removeMedia() override;
    std::vector<u32> clearDiskStructures() override;
    void setDefaults() override;
    void setLockRequests(bool s, bool t) override {
        lockSourceRequested = s;
        lockTargetsRequested = t;
    }
    void markStart() override;

    void updateProgress() override;
    void resolveVolumes() override;
    bool sourceOverlapsTarget() override;

    u32 percentDone() override { return percent; }
    u64 remainingSeconds() override { return remaining; }
    u64 elapsedSeconds() override { return elapsed; }
    u64 rateKBs() override { return rate; }
    Ref<String> statusText() override { return status ? status : String::create(""); }

    void setTask(const Ref<CopyTask>& t) override {
        task = t;
        clearTablesBeforeFirstWrite();
    }

private:
    u32 opt32(u32 i) { return u32(options->getNumber(i)); }
    bool optOn(u32 i) { return options->getNumber(i) != 0; }
    // Capacity in blocks of target i (its partition's for a partition target).
    u64 capacityOf(u32 i);
    Ref<Medium> sourceMedium();
    Ref<TList<Ref<Medium>>> targetMedia();
    // The image restore: source, settings and task (its own file).
    void startRestore();
    Ref<CopySource> createImageSource();
    // The image creation: settings, targets and task (its own file).
    void startBackup();
    // Lock with dismount; true when locked.
    static bool lockWithDismount(const Ref<Disk>& v);
    void lockSource(bool shadowFirst, bool shadowAllowed);
    void replaceSource(const Ref<Disk>& shadow);

    u64 startTick = 0;
    // the second the copy pass began, once copyStarted; it may well be second 0
    u64 copyStartSecond = 0;
    bool copyStarted = false;
    // the tick at which the task was first seen finished; 0 while it runs
    u64 finishTick = 0;
    // the sectors moved as last figured during the copy and verify passes
    u64 movedSectors = 0;
    // Elapsed time and average rate over the whole copy, as the user timed it.
    void finalFigures(u64 ms, u64 perSecond);
    bool sourceShadow = false;
    bool lockSourceRequested = false, lockTargetsRequested = false;
    Ref<String> writeFailures, readFailures;
    Ref<TList<AreaInfo>> resizeAreas;
    bool sourceLocked = false, targetsLocked = false;
    // Something reached a target: its old table was cleared for the copy.
    std::atomic<bool> targetTouched{false};
    // Per target of the task: accepted for its first write (the task's thread
    // sets it, the window reads it once the task has ended).
    std::mutex reachedLock;
    std::vector<bool> reached;
    bool copyBegun = false;
    Ref<String> lockedDrives = String::create("");
    Ref<String> unwritable = String::create("");
    void clearTargetBootBlock(u32 index);
    void clearTablesBeforeFirstWrite();
    bool resize = false;
    bool allLocks = false;
    u32 sourceType = DRIVE_TYPE;
    u32 sourceIndex = 0xFFFFFFFF;
    u32 sourcePart = 0xFFFFFFFF;
    u32 sourceLetter = 0xFFFFFFFF;
    Ref<String> sourceImageName;
    Ref<Disk> sourceDisk;
    u64 sourceOffset = ALL_ONES64;
    bool sourceAreaActive = false;
    u64 sourceAreaFirst = 0, sourceAreaLast = 0;
    s32 element = -1;
    AreaInfo elementArea;
    u32 targetType = DRIVE_TYPE;
    std::vector<u32> targetIndexes, targetParts, targetLetters;
    Ref<String> targetImageName;
    std::vector<Ref<Disk>> targetDisks;
    std::vector<u64> targetOffs;
    bool targetAreaActive = false;
    u64 targetAreaFirst = 0, targetAreaLast = 0;
    Ref<CopyTask> task;
    Ref<OptionStore> options;
    std::vector<u64> capacities;
    Ref<String> status;
    u32 percent = 0;
    u64 remaining = ALL_ONES64;
    u64 elapsed = 0;
    u64 rate = 0;
};

// The volumes of physical drive d: for a DRIVE_TYPE kind all of them, for
// another kind only the volume of the letter (all of them without a letter).
std::vector<Ref<Disk>> volumesOf(const Ref<Disk>& d, u32 letter, u32 kind);
