#pragma once
#include <vector>
#include "SelectionListener.h"
#include "platform/windowing/Comp.h"
// The drive page of the wizard (source or target role): one drive of the
// drive list is chosen.
class DriveSelector : public ContainerInt {
public:
    static Ref<DriveSelector> create(const Ref<SelectionListener>& listener, bool target);
    // Drive-list index, -1 when none.
    virtual s32 selectedDrive() = 0;
    virtual std::vector<u32> selectedDrives() = 0;
    // The drive the target page does not offer.
    virtual void setExcludedDrive(s32 drive) = 0;
    virtual bool hasSelection() = 0;
    virtual bool listOption() = 0;
    virtual void setListOption(bool on) = 0;
};
