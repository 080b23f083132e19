// The boot-record step over the targets of a copy.
#include "duplora/worker/MbrHelperWorker.h"
#include "duplora/core/DplHW.h"
#include "partition/Medium.h"

namespace {
// Runs the boot-record step on the target drives one after the other and keeps the record that
// MbrHelper::process returns for each. The options, drive indexes and offsets are copied in at
// creation, so the caller's vectors may go away before run. results is empty until run has been
// called.
class MbrHelperWorkerImpl : public MbrHelperWorker {
public:
    MbrHelperWorkerImpl(const MbrHelperOptions& options, const std::vector<u32>& drives,
                        const std::vector<u64>& offsets, const Ref<Disk>& sourceDevice, u32 targetType,
                        const Ref<CopySource>& copySource)
        : options(options),
          targetDrives(drives),
          targetOffsets(offsets),
          sourceDevice(sourceDevice),
          targetType(targetType),
          copySource(copySource) {}

    void run() override {
        // A second run starts afresh instead of adding to the records of the first.
        done.clear();
        size_t n = targetDrives.size();
        for (size_t i = 0; i < n; ++i) {
            Ref<Disk> drive = DplHW::driveAt(targetDrives[i]);
            // A missing drive leaves no record, so results can be shorter than the drive list: of
            // drives 0, 5 and 1 with 5 absent, the second record belongs to drive 1.
            if (!drive) continue;
            // A target without an offset of its own counts as a whole drive.
            u64 offset = i < targetOffsets.size() ? targetOffsets[i] : ALL_ONES64;
            Ref<Medium> medium(new Medium(drive, offset, nullptr));
            // A fresh copy for each target keeps one target's recommended type and size from
            // reaching the next.
            MbrHelperOptions o = options;
            // Each of several partition targets gets its own type and size.
            if (n > 1 && targetType == PARTITION_TYPE)
                MbrHelper::getRecommendedSettings(copySource, medium, &o.partitionType, &o.newSize);
            done.push_back(MbrHelper::process(copySource, medium, o));
        }
    }
    std::vector<MbrHelperOptions> results() override { return done; }

private:
    MbrHelperOptions options;
    std::vector<u32> targetDrives;
    std::vector<u64> targetOffsets;
    Ref<Disk> sourceDevice;
    u32 targetType;
    Ref<CopySource> copySource;
    std::vector<MbrHelperOptions> done;
};
}

Ref<MbrHelperWorker> MbrHelperWorker::create(const MbrHelperOptions& options, const std::vector<u32>& targetDrives,
                                             const std::vector<u64>& targetOffsets, const Ref<Disk>& sourceDevice,
                                             u32 targetType, const Ref<CopySource>& copySource) {
    return Ref<MbrHelperWorker>(
        new MbrHelperWorkerImpl(options, targetDrives, targetOffsets, sourceDevice, targetType, copySource));
}

// Fills only the first slot of the geometry arrays; 255 heads of 63 sectors make 16,065 sectors to
// a cylinder.
MbrHelperOptions fixedBootRecordOptions() {
    MbrHelperOptions o;
    o.changeMBRWinIDAndBCD = 1;
    o.chsIndex = 2;
    o.cylinders[0] = 1;
    o.heads[0] = 255;
    o.sectorsPerTrack[0] = 63;
    return o;
}
