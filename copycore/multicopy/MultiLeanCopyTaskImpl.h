#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>
#include "copycore/blockdev/AsyncBlockDev.h"
#include "copycore/multicopy/CopyRange.h"
#include "copycore/multicopy/MultiLeanCopyTask.h"
#include "copycore/multicopy/SettingsErrorListener.h"
#include "copycore/fs/FSAnalyzer.h"
#include "copycore/source/AreaInfo.h"
#include "copycore/tags/TaggedOperation.h"

class NTFSDefragScheme;
#include "copycore/task/CopyTask.h"
#include "copycore/task/TargetCounters.h"
#include "partition/Medium.h"
#include "partition/Partition.h"
#include "platform/partitioner/PartMan.h"
#include "platform/system/Thd.h"

// The multi-target copy task: plan, copy pass (with its GentleRead retry
// pass) and verify pass on a thread of its own. The image tasks build it
// directly over devices on image files.
class MultiLeanCopyTaskImpl : public virtual CopyTask, public virtual SettingsErrorListener {
public:
    // Task states.
    static constexpr u32 STATE_PLANNING = 0;
    static constexpr u32 STATE_COPYING = 1;
    static constexpr u32 STATE_RETRY = 2;
    static constexpr u32 STATE_VERIFYING = 4;
    static constexpr u32 STATE_FINISHING = 5;
    static constexpr u32 STATE_FINISHED = 6;

    // presetMemory: the transfer memory to use, or null for memory of its own.
    MultiLeanCopyTaskImpl(const Ref<Medium>& source, const Ref<TList<Ref<Medium>>>& targets,
                          const LeanCopySettings& settings, const Ref<PMem>& presetMemory);
    ~MultiLeanCopyTaskImpl() override;

    // False when a device could not be opened; such a task must not be started.
    bool devicesOpen() const { return opened; }

    void start() override;
    void pause() override;
    void resume() override;
    void abort() override;
    u64 sectorsToCopy() override { return toCopy.load(); }
    u64 sectorsCopied() override { return copied.load(); }
    u32 phase() override;
    // Only once the task thread and every device worker have ended.
    bool isFinished() override { return state.load() == STATE_FINISHED && bodyEnded.load(); }
    u64 readErrors() override { return readErrorCount.load(); }
    u64 writeErrors(u32 target) override;
    u64 writeErrors() override;
    u64 verifyErrors(u32 target) override;
    u64 verifyErrors() override;
    u64 verifyReadErrors(u32 target) override;
    u64 verifyReadErrors() override;
    bool verifyEnabled() override { return verify; }
    u32 bufferSize() override { return bufferBytes.load(); }
    u32 blocksPerTransfer() override;
    bool verifyPassDone() override { return verifyDone.load() && verify; }
    bool copyPassDone() override { return copyDone.load(); }
    u32 errorCode() override { return error.load(); }
    u64 totalSectors() override;
    u64 totalSectorsDone() override;
    u64 sectorsWritten(u32 target) override;
    u64 targetPosition(u32 target) override;
    bool targetFailed(u32 target) override;
    u64 getOption(u32 id) override { return id == 0 ? (overlapped.load() ? 1 : 0) : 0; }
    void setOption(u32 id, u64 value) override {
        if (id == 0) overlapped.store(value == 1);
    }
    bool hasOption(u32 id) override { return id == 0; }
    u64 neededSectors(u32 target) override { return target < targetCount ? counters[target].neededSectors.load() : 0; }

    bool onSettingsError(s32 code) override;

    // The plan, for callers that inspect it after the task has run.
    const CopyRangeSet& copyPlan() const { return plan; }

    // Finishes one target after the copy: relocation steps and resizes. False
    // when one of them failed; the target is then marked failed.
    bool resizeTargetVolumes(u32 target);

private:
    friend class TaskProgress;

    // The asynchronous devices of one pass; every exit of a pass stops them,
    // which waits for their running transfers.
    struct AsyncSet {
        Ref<AsyncBlockDev> source;
        std::vector<Ref<AsyncBlockDev>> targets;
        void stopAll();
    };
    struct Chunk {
        u64 position = 0;
        u32 count = 0;
        const CopyRange* range = nullptr;
    };

    void body();
    bool checkRunning();
    bool cancelled() const { return cancelRequested.load(); }
    Ref<PMem> acquireTransferMemory(u32 size, u32 minimum, u32 step);
    void failTask(u32 code);
    void attachAll(const Ref<PMem>& memory);
    void detachAll();
    bool openAsync(AsyncSet& set);
    bool targetIsFailed(u32 t) const;

    // The plan.
    void planTargets();
    // The steps of planTargets.
    bool checkTargetSizes();
    bool planPartitions(const Ref<Disk>& disk);
    void planBetweenPartitions(const Ref<Disk>& disk, const std::vector<CopyRange>& noted);
    void planVolume(const Ref<BlockDev>& volume, u64 volumeStart, const std::vector<u64>& targetStarts,
                    const std::vector<u64>& targetSizes);
    // The steps of planVolume: each target's operations (true when any
    // relocates), the deltas of one piece of an area (its length, cut where
    // they change), and the areas added to the plan.
    struct VolumeTargets;
    bool placeVolume(const Ref<BlockDev>& view, s32 type, u64 volumeBlocks, VolumeTargets& v);
    u64 pieceDeltas(const VolumeTargets& v, u64 s, u64 len, std::vector<u64>& d);
    void refuseUnmovedOverMoved(const VolumeTargets& v, u64 s, u64 len, std::vector<u64>& d);
    void addVolumeAreas(const Ref<FSAnalyzer>& fs, u64 volumeBlocks, const VolumeTargets& v);
    // Relocation plans for the targets on which an NTFS volume of total
    // sectors shrinks (or, with defragment, every target); a target whose
    // share of the volume cannot fit is refused.
    void planNTFS(const Ref<FSAnalyzer>& fs, u64 total, const std::vector<u64>& targetStarts,
                  const std::vector<u64>& targetSizes, std::vector<Ref<NTFSDefragScheme>>* plans);
    bool findAreaInfo(u64 start, AreaInfo* out);
    void addRange(u64 start, u64 end, const std::vector<u64>& deltas);
    bool refuseSmallTargets();
    bool createTargetPartitions(const std::vector<Ref<Partition>>& sorted);
    bool addTargetPartitions(u32 mode, u64 cylinders);
    void refuseTarget(u32 t, const char* why);
    void keepRefusedTargetsOff();

    // The post-processing.
    void postProcess();
    // A writable view of a partition for its resize; an NTFS volume still
    // larger than it is shown at its own size, with nothing past the
    // partition written.
    Ref<BlockDev> resizeView(const Ref<BlockDev>& device, u64 start, u64 size);
    void placeNTFSBackupBoot(const Ref<FSAnalyzer>& fs);
    bool resizeFileSystem(const Ref<FSAnalyzer>& fs, const Ref<Medium>& target, u64 start, u64 newSize);

    // The copy pass and its careful retry pass.
    void copyPass();
    void mainPass(const Ref<PMem>& memory, u32 chunk, u32 buffers);
    void readChunkFailed(const Chunk& c, u32 got, u32 offset, const Ref<PMem>& memory);
    bool startChunkWrites(const Chunk& c, u32 offset, AsyncSet& async);
    void retryPass(const Ref<PMem>& memory);
    void accountWrites(const Chunk& pending, u32 writeOffset, AsyncSet& async, bool last);
    u32 transferBlockwise(const Ref<BlockDev>& device, u64 lba, u32 count, u64 delta, u32 bufferOffset, u32 depth,
                          bool write);

    // The verify pass.
    void verifyPass();
    Ref<PMem> prepareVerify(AsyncSet& async, u32* per);
    void dropTargetCaches();
    void fillSourceShortfall(const Chunk& prev, u32 prevOffset, u32 srcGot, const Ref<PMem>& memory);
    void compareChunk(u32 t, const Chunk& prev, u32 prevOffset, u32 srcGot, u32 tgtGot, const Ref<PMem>& memory,
                      u32 per);

    Ref<BlockDev> sourceDevice;
    std::vector<Ref<BlockDev>> targetDevices;
    Ref<Medium> source;
    Ref<TList<Ref<Medium>>> targets;
    Ref<Thd> thread;
    Ref<Mon> control;
    std::atomic<u64> copied{0};
    std::atomic<u64> readErrorCount{0};
    u32 targetCount;
    std::unique_ptr<TargetCounters[]> counters;
    std::atomic<bool> running{false};
    Ref<Sem> wakeSem;
    std::atomic<u32> state{STATE_PLANNING};
    bool gentleRead;
    std::atomic<bool> overlapped;
    bool verify;
    bool postNeeded = false;
    std::atomic<bool> verifyDone{false};
    std::atomic<bool> copyDone{false};
    std::atomic<u32> bufferBytes{0};
    std::atomic<u64> toCopy{0};
    std::atomic<u32> error{0};
    u32 memoryStep = 4096;
    // the copy's buffers when memory allows them whole: one read, one written, one for the next read
    static constexpr u32 COPY_BUFFERS = 3;
    u32 requestedBufferBytes;
    u64 errorLimit;
    Ref<PMem> presetMemory;
    CopyRangeSet plan;
    CopyRangeSet retryRanges;
    bool defragment;
    u64 plannedSectors = 0;
    bool usedAreasOnly;
    bool copyGaps;
    u32 alignBytes;
    Ref<TList<AreaInfo>> areas;
    std::vector<Ref<Partition>> sortedSource;
    std::vector<Ref<PartMan>> partitionMakers;
    // Relocation steps to run on (target, partition start) after copying.
    std::map<std::pair<u32, u64>, Ref<VolumeOperation>> volumeOperations;
    // Targets that the plan refused or whose finishing failed.
    std::unique_ptr<std::atomic<bool>[]> broken;

    // The memory attached to every device during the copy pass.
    Ref<PMem> copyMemory;
    u32 sourceBlockSize = 512;
    bool opened = false;
    bool started = false;
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> bodyEnded{false};
};
