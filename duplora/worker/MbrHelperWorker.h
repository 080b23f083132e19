#pragma once
#include <vector>
#include "copycore/mbrhelper/MbrHelper.h"
#include "copycore/source/CopySource.h"
#include "duplora/core/OptionIndex.h"
#include "partition/Disk.h"

// The boot-record step of one copy: MbrHelper::process for every target, on
// the caller's thread or one of its own.
class MbrHelperWorker : public virtual Object {
public:
    // targetDrives are drive-list indexes, targetOffsets each target's sector
    // offset on its drive (all ones: the whole drive); targetType PARTITION_TYPE gives
    // every target of several its own recommended partition type and size.
    static Ref<MbrHelperWorker> create(const MbrHelperOptions& options, const std::vector<u32>& targetDrives,
                                       const std::vector<u64>& targetOffsets, const Ref<Disk>& sourceDevice,
                                       u32 targetType, const Ref<CopySource>& copySource);
    virtual void run() = 0;
    // The records process returned, one per target run.
    virtual std::vector<MbrHelperOptions> results() = 0;
};

// The record of the boot fixes that run without a dialog: a new disk
// signature and boot configuration, the Normal geometry 1/255/63.
MbrHelperOptions fixedBootRecordOptions();
