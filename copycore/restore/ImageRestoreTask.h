#pragma once
#include <functional>
#include <vector>
#include "CopySourceImageImpl.h"
#include "RestoreSettings.h"
#include "copycore/tags/TaggedOperation.h"
#include "copycore/task/ImageCopyTaskBase.h"
#include "platform/partitioner/PartMan.h"

class Disk;
class ImageTaskProgress;
class MbrInfo;
class NTFSDefragScheme;
class RestoreReader;

// Where one stream goes on one target.
struct TargetSlice {
    u64 areaStart = ALL_ONES64;
    u64 areaEnd = ALL_ONES64;  // inclusive
    bool copy = false;
    Ref<TaggedOperation> mapping;    // relocation applied while writing, or null
    Ref<TaggedOperation> finishing;  // the NTFS plan run on the volume afterwards, or null
};

// One stream that some target receives.
struct RestoreItem {
    u32 streamIndex = 0;
    u64 start = 0;
    u64 highest = 0;
    StreamKind kind = STREAM_BOOT_AREA;
    std::vector<TargetSlice> slices;
};

struct TargetPlan {
    bool wholeDrive = false;
    Ref<PartMan> partMan;
    Ref<Medium> medium;
    bool createPartition = false;  // free space in which a primary partition is entered
    u64 newStart = 0;
    u64 room = 0;
};

// Restores a block-list image onto its targets on a thread of its own: plan,
// copy pass, verify pass and finishing of every target.
class ImageRestoreTask : public ImageCopyTaskBase {
public:
    // memory is the transfer memory every target device has attached; windows
    // give each target its part of it.
    ImageRestoreTask(const Ref<ImageAccessorFactory>& accessor, const Ref<TList<Ref<Medium>>>& targets,
                     const Ref<PMem>& memory, const std::vector<Ref<PMem>>& windows,
                     const Ref<CopySourceImageImpl>& source, const Ref<RestoreSettings>& settings);
    ~ImageRestoreTask() override;

    bool verifyEnabled() override { return settings && settings->getVerify(); }
    u32 bufferSize() override { return windows.empty() ? 0 : u32(windows[0]->size()); }

    // The post-processing of one target; runs on a thread of its own.
    bool finishTarget(u32 target);

    // What planning decided; for callers that inspect a task after it ran.
    const std::vector<RestoreItem>& plannedItems() const { return items; }
    const std::vector<TargetPlan>& plannedTargets() const { return targetPlans; }
    // Plans without copying; true when the image could be opened.
    bool planOnly() { return planRestore(); }

protected:
    void run() override;

private:
    friend class RestoreReader;
    // What planning learns of the image as a whole.
    struct StreamCounts {
        u64 bootAreaSize = 63;
        u32 partitionStreams = 0;
    };
    // What planning learns of one stream, for every target alike.
    struct StreamFacts {
        Ref<NTFSDefragScheme> scheme;  // the stream's NTFS relocation plan, or null
        u8 bootSector[512] = {};       // without a plan: the volume's first block
        u64 volumeSize = 0;
        AreaInfo area;
        bool hasArea = false;
        bool primary = true;
        bool active = false;
        u32 type = 0;
    };
    bool planRestore();
    StreamCounts collectItems(const Ref<ImageFileReader>& image);
    StreamFacts streamFacts(const Ref<ImageStreamReader>& s, const RestoreItem& item);
    void placeSlice(const Ref<ImageStreamReader>& s, RestoreItem& item, u32 t, const StreamFacts& f,
                    const StreamCounts& counts);
    void trimGapsAtPartitions();
    void planFreeSpaceTargets();
    void logPlan();
    void copyPass();
    void verifyPass();
    // Every run of blocks the reader gives, with the targets that take its
    // stream, until the image ends, a run is refused or the task stops.
    void forEachRun(
        const Ref<RestoreReader>& reader,
        const std::function<void(const std::vector<u32>& targets, void* data, u64 first, u32 count)>& perRun);
    void finishTargets();
    // The steps of finishTarget.
    void writeBlockZero(u32 t, const Ref<BlockDev>& drive, bool raw);
    void finishPartitions(u32 t, const Ref<Disk>& disk, const Ref<ImageTaskProgress>& progress);
    void finishLoneVolume(u32 t, const Ref<ImageTaskProgress>& progress);
    // The image's data cannot be trusted any more: the copy fails for every target.
    void failImage(const char* why, u32 streamIndex, u32 code = ERROR_IMAGE_DAMAGED);
    // The image checked through before anything is written; false (the
    // task failed) when it is damaged, incomplete, or the task was stopped.
    bool imageUsable();
    // Fails every target that lost a stream in planning or takes nothing;
    // true when some target is left to write.
    bool acceptTargets();
    bool writableTarget(u32 t, const RestoreItem& item);

    std::vector<RestoreItem> items;
    std::vector<TargetPlan> targetPlans;
    Ref<ImageAccessorFactory> accessor;
    std::vector<Ref<BlockDev>> targetDevices;
    Ref<RestoreSettings> settings;
    Ref<TList<AreaInfo>> areas;
    Ref<CopySourceImageImpl> source;
    Ref<PMem> memory;
    std::vector<Ref<PMem>> windows;
    Ref<MbrInfo> imageMbr;
    bool imageDamaged = false;
};

// The restore entry: null when source is no image source; a failed task with
// 0x80001003 when the image cannot be opened, no transfer memory can be had,
// a target holds the image's own volume or its block size is not the image's;
// otherwise a task that has not been started.
Ref<CopyTask> createRestoreTask(const Ref<CopySource>& source, const Ref<TList<Ref<Medium>>>& targets,
                                const Ref<RestoreSettings>& settings);
