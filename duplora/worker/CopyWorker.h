#pragma once
#include <vector>
#include "copycore/source/AreaInfo.h"
#include "copycore/source/CopySource.h"
#include "copycore/task/CopyTask.h"
#include "duplora/core/OptionStore.h"
#include "partition/Disk.h"

// Turns the options of one copy set-up into a copy and follows it: resolves
// drives, partitions and offsets, locks the hosted volumes, builds and starts
// the engine's task, forwards its counters and computes the progress figures.
class CopyWorker : public virtual Object {
public:
    static Ref<CopyWorker> create();

    virtual bool resolveSource() = 0;
    virtual bool resolveTargets() = 0;
    virtual bool allLocksAcquired() = 0;

    // Task forwarders; without a task 0 or false, and nothing done.
    virtual u32 bufferSize() = 0;
    virtual u64 sectorsCopied() = 0;
    virtual u32 phase() = 0;
    virtual u64 sectorsToCopy() = 0;
    virtual u64 readErrors() = 0;
    virtual u64 writeErrors(u32 target) = 0;
    virtual u64 totalWriteErrors() = 0;
    virtual u64 verifyErrors(u32 target) = 0;
    virtual u64 totalVerifyErrors() = 0;
    virtual u64 sectorsWritten(u32 target) = 0;
    virtual bool targetFailed(u32 target) = 0;
    virtual bool verifyEnabled() = 0;
    virtual bool isFinished() = 0;
    virtual bool copyPassDone() = 0;
    virtual bool verifyPassDone() = 0;
    virtual void pauseTask() = 0;
    virtual void abortTask() = 0;
    virtual void resumeTask() = 0;
    virtual u32 taskErrorCode() = 0;
    // The sectors a target refused as too small would need; 0 when it was not.
    virtual u64 neededSectors(u32 target) = 0;

    virtual std::vector<Ref<Disk>> targetDevices() = 0;
    virtual std::vector<u32> targetPartitions() = 0;
    virtual Ref<Disk> sourceDevice() = 0;
    virtual u32 sourcePartition() = 0;

    virtual void setResizeFilesystem(bool resize) = 0;
    virtual void setResize(bool resize, const Ref<TList<AreaInfo>>& areas) = 0;
    virtual std::vector<u64> targetCapacities() = 0;
    virtual u64 sourceVolumeOffset() = 0;
    virtual std::vector<u64> targetOffsets() = 0;

    // Null for an image source (image copies come with the imaging engine).
    virtual Ref<CopySource> createCopySource() = 0;

    virtual void setImageElement(s32 element) = 0;
    virtual void setImageElementRecord(AreaInfo area) = 0;
    virtual s32 imageElement() = 0;

    virtual u64 smallestTargetCapacity() = 0;
    virtual u64 largestTargetCapacity() = 0;
    virtual std::vector<u32> targetDrives() = 0;
    virtual bool hasSeveralTargets() = 0;
    virtual bool sourceIsShadowCopy() = 0;

    virtual Ref<String> writeLockFailures() = 0;
    virtual Ref<String> readLockFailures() = 0;
    // The target drives without volumes that could not be locked, by name.
    virtual Ref<String> writeLockFailedDrives() = 0;
    // The targets that cannot be written (opened read-only), by name.
    virtual Ref<String> unwritableTargets() = 0;

    virtual void startCopy() = 0;
    virtual bool hasTask() = 0;
    virtual void setOptionStore(const Ref<OptionStore>& options) = 0;
    virtual void adjustOptions() = 0;

    virtual void releaseVolumes() = 0;
    virtual void lockVolumes() = 0;
    virtual void applyDriveTuning(const Ref<BlockDev>& source) = 0;
    virtual void clearTargetBootBlocks() = 0;
    // Whether the copy got as far as writing to a target.
    virtual bool targetWritten() = 0;
    // Whether the copy got as far as writing to target i: false for a target
    // that it refused before its first write (too small, locked, or not
    // reached before an abort), which keeps every byte it had. Before any
    // copy every target counts.
    virtual bool targetReached(u32 target) = 0;

    // Whether the image named by the options is on the source volume, or an
    // image of the target name is on the first target volume already.
    virtual bool sourceImageExists() = 0;
    // The source image is there but cannot be read.
    virtual bool sourceImageDamaged() = 0;
    virtual bool targetImageExists() = 0;
    // The images on the source volume; empty when it holds none or cannot be read.
    virtual std::vector<Ref<String>> sourceImageNames() = 0;
    // The target clean-up after a copy, as chosen in the end dialogs: block 3
    // of each whole target drive zeroed (nothing for other target kinds), or
    // the file-system and table structures of every target cleared that the
    // copy reached (targetReached); the indexes of the targets cleared.
    virtual void removeMedia() = 0;
    virtual std::vector<u32> clearDiskStructures() = 0;
    virtual void setDefaults() = 0;
    virtual void setLockRequests(bool lockSource, bool lockTargets) = 0;
    virtual void markStart() = 0;

    virtual void updateProgress() = 0;
    virtual void resolveVolumes() = 0;

    // True when the source and a target share blocks of one drive: a copy
    // between them would overwrite what it reads. Checked before anything is written.
    virtual bool sourceOverlapsTarget() = 0;

    // Progress figures.
    virtual u32 percentDone() = 0;
    virtual u64 remainingSeconds() = 0;
    virtual u64 elapsedSeconds() = 0;
    virtual u64 rateKBs() = 0;
    virtual Ref<String> statusText() = 0;

    // Tests hand the worker a task of their own.
    virtual void setTask(const Ref<CopyTask>& task) = 0;
};
