#pragma once
#include <vector>
#include "BackupSettings.h"
#include "copycore/blocklist/BlockListSource.h"
#include "copycore/image/ImageAccessorFactory.h"
#include "copycore/task/ImageCopyTaskBase.h"
#include "partition/Disk.h"
#include "partition/Medium.h"
#include "partition/Partition.h"

class WriteJob;

// One stream of the image, as planned from the source's partition table.
struct StreamPlanEntry {
    u64 first = 0;
    Ref<BlockDev> device;
    Ref<FSAnalyzer> analyser;
    Ref<TaggedObject> plan;
    StreamKind kind = STREAM_PARTITION;
    Ref<AreaEnumerator> areas;
};

struct BackupContext;

// A normal (not raw) image backup: one block-list stream per area of the
// source, written into the image folder of every target at once.
class ImageBackupTask : public ImageCopyTaskBase {
public:
    static Ref<ImageBackupTask> create(const Ref<Medium>& source, const Ref<PMem>& sourceBuffer,
                                       const Ref<TList<Ref<ImageAccessorFactory>>>& targets,
                                       const Ref<BackupSettings>& settings);
    void abort() override;
    bool verifyEnabled() override { return settings && settings->getVerify(); }
    u32 bufferSize() override { return settings ? settings->getCacheSize() : 0; }
    // The plan of the last run, for the application's and the tests' eyes.
    const std::vector<StreamPlanEntry>& plan() const { return streams; }
    // The task was aborted before it had written every stream.
    bool wasAborted() const { return aborted.load(); }

protected:
    void run() override;

private:
    ImageBackupTask(const Ref<Medium>& source, const Ref<PMem>& sourceBuffer,
                    const Ref<TList<Ref<ImageAccessorFactory>>>& targets, const Ref<BackupSettings>& settings);
    void initialise();
    void planBackupStreams();
    void addOutsideStream(StreamKind kind, u64 first, u64 count);
    void adjustPartitionStream(const Ref<Partition>& partition, StreamPlanEntry& entry);
    void checkTargetSpace(BackupContext& context);
    bool copyStreamToTargets(BackupContext& context, const StreamPlanEntry& entry);
    bool copyStream(BackupContext& context, const Ref<BlockListSource>& source,
                    const std::vector<Ref<ImageStreamWriter>>& writers, const std::vector<u32>& targetOf, bool holdEnd);
    // Waits for the write jobs of one turn; a failed one pauses the task and,
    // once resumed, runs again. False when the task was stopped meanwhile.
    bool settleWrites(BackupContext& context, const std::vector<Ref<WriteJob>>& jobs, const std::vector<u32>& targetOf,
                      u32 blockSize);
    void rereadDeferred(BackupContext& context);
    bool verifyStream(u32 index, const StreamPlanEntry& entry, const std::vector<Ref<ImageFileReader>>& readers);
    Ref<String> freshStreamName(BackupContext& context);

    std::vector<StreamPlanEntry> streams;
    Ref<Medium> source;
    Ref<BlockDev> sourceDevice;
    Ref<Disk> sourceDisk;
    Ref<TList<Ref<ImageAccessorFactory>>> targets;
    Ref<BackupSettings> settings;
    Ref<PMem> sourceBuffer;
    u64 sourceOffset;
    u64 bootPartitionStart = ALL_ONES64;
    std::atomic<bool> aborted{false};
};
