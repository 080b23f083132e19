#pragma once
#include <vector>
#include "SelectionListener.h"
#include "platform/windowing/Comp.h"
// The partition page of the wizard (source or target role): one partition
// of a drive of the drive list is chosen.
class PartSelector : public ContainerInt {
public:
    static Ref<PartSelector> create(const Ref<SelectionListener>& listener, bool target);
    virtual s32 selectedDrive() = 0;
    virtual s32 selectedPartition() = 0;
    virtual std::vector<u32> selectedDrives() = 0;
    virtual std::vector<u32> selectedPartitions() = 0;
    // -1 as the partition for a whole drive.
    virtual void setExcludedPartition(s32 drive, s32 partition) = 0;
    virtual bool hasSelection() = 0;
    virtual bool listOption() = 0;
    virtual void setListOption(bool on) = 0;
};
