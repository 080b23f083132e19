#pragma once
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/system/String.h"

class Disk;

// The file-system facts of the volume on a partition, as the model lists them.
struct VolumeFacts {
    bool dirty = false;
    Ref<String> fsName;
    Ref<String> label;
    u32 fsCodeA = 3;
    u32 fsCodeB = 3;
    u64 freeSectors = 0;
};

// What the disk model asks of the application it runs in: its texts, the
// facts of a partition's volume and the hosted drive list. The model sits
// below the application, so the application installs its answers at start-up.
// Without a host (the copy engine installs none) the model reads a drive as
// it is: no hosted drive information, no pseudo partitions, no volume facts,
// and the type table's own names.
class ModelHost : public virtual Object {
public:
    // Replaces the installed host; null removes it.
    static void install(const Ref<ModelHost>& host);
    // Null while none is installed.
    static Ref<ModelHost> installed();

    // The program's text of that id.
    virtual Ref<String> text(u32 id) = 0;
    // False when no volume is recognised on it; facts are then left as they are.
    virtual bool volumeFacts(const Ref<BlockDev>& volume, VolumeFacts& facts) = 0;
    // Hosted: the listed physical drive of that Windows drive number; null when none.
    virtual Ref<Disk> physicalDrive(u32 windowsNr) = 0;
    // Hosted: the listed Windows volumes; null when index is not below the count.
    virtual u32 volumeCount() = 0;
    virtual Ref<Disk> volumeAt(u32 index) = 0;
};
