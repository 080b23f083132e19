/*
 * Answers the disk model's questions from the application's own sources: TextTable for texts,
 * VolumeInfo for volume facts and DplHW's list for drives and volumes.
 */
#include "AppModelHost.h"
#include "DplHW.h"
#include "TextTable.h"
#include "copycore/volinfo/VolumeInfo.h"
#include "partition/ModelHost.h"

namespace {
class AppModelHost final : public ModelHost {
public:
    Ref<String> text(u32 id) override { return TextTable::program()->get(id); }

    bool volumeFacts(const Ref<BlockDev>& volume, VolumeFacts& facts) override {
        // facts stays untouched when no VolumeInfo can be made, so a caller reads it only after
        // true.
        Ref<VolumeInfo> info = VolumeInfo::create(volume);
        if (!info) return false;
        facts.dirty = info->isDirty();
        facts.fsName = info->fsName();
        facts.label = info->label();
        facts.fsCodeA = info->fsCodeA();
        facts.fsCodeB = info->fsCodeB();
        facts.freeSectors = info->freeSectors();
        return true;
    }

    Ref<Disk> physicalDrive(u32 windowsNr) override { return DplHW::physDriveByWindowsNr(windowsNr); }
    u32 volumeCount() override { return DplHW::getW32logDiskCount(); }
    Ref<Disk> volumeAt(u32 index) override { return DplHW::w32logDiskAt(index); }
};
}

void installAppModelHost() {
    // The first host installed stays; a later call builds no second one.
    if (ModelHost::installed()) return;
    ModelHost::install(Ref<ModelHost>(new AppModelHost()));
}
