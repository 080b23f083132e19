#pragma once
#include <vector>
#include "SelectionListener.h"
#include "windowsys/windowing/Comp.h"

// The partition page of the wizard (source or target role): each drive of
// the drive list is a header row with its partitions beneath it, free space
// included. Hosted, the default view lists each drive's volumes instead; the
// list option shows the partitions. In the target role "FanCopy" allows
// several partitions; partitions that overlap the excluded one are disabled.
class PartSelector : public ContainerInt {
public:
    static Ref<PartSelector> create(const Ref<SelectionListener>& listener, bool target);
    // The current row's location; -1 for none and for a header row.
    virtual s32 selectedDrive() = 0;
    virtual s32 selectedPartition() = 0;
    // The selected rows' locations, in ascending row order.
    virtual std::vector<u32> selectedDrives() = 0;
    virtual std::vector<u32> selectedPartitions() = 0;
    // The location not offered; -1 as the partition for a whole drive.
    virtual void setExcludedPartition(s32 drive, s32 partition) = 0;
    virtual bool hasSelection() = 0;
    virtual bool listOption() = 0;
    virtual void setListOption(bool on) = 0;
    virtual void fill() = 0;
    // For the owner's checks and the tests.
    virtual u32 rowCount() = 0;
    virtual Ref<String> rowText(u32 row) = 0;
    virtual bool isRowEnabled(u32 row) = 0;
    // (drive, partition) of a row; (-1, -1) for header rows and past the end.
    virtual std::pair<s32, s32> rowLocation(u32 row) = 0;
};
