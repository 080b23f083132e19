#pragma once
#include <vector>
#include "SelectionListener.h"
#include "platform/windowing/Comp.h"
// A plain list of locations (drive-list index, partition number; -1 for a
// whole drive) of the drive list as it is now, one button each, of which one
// is chosen at a time. The selection pages are built on it.
class LocationList : public ContainerInt {
public:
    // partitions: one row per partition, else one per drive.
    static Ref<LocationList> create(const Ref<SelectionListener>& listener, bool partitions);
    virtual s32 selectedDrive() = 0;
    virtual s32 selectedPartition() = 0;
    // The location that is not offered ((-1, -1) for none); a chosen one is dropped.
    virtual void setExcluded(s32 drive, s32 partition) = 0;
    virtual bool hasSelection() = 0;
    virtual void clearSelection() = 0;
};
