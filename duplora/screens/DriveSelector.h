#pragma once
#include <vector>
#include "SelectionListener.h"
#include "windowsys/windowing/Comp.h"

// The drive page of the wizard (source or target role): every drive of the
// drive list is a row, the details of the last selected drive stand in an
// info box beside it. In the target role "FanCopy" allows several drives.
// Hosted, only physical drives can be chosen; the list option adds each
// drive's volumes beneath it as information rows.
class DriveSelector : public ContainerInt {
public:
    static Ref<DriveSelector> create(const Ref<SelectionListener>& listener, bool target);
    // Drive-list index of the current row, -1 when none.
    virtual s32 selectedDrive() = 0;
    // Selects the row of that drive; none when no row shows it.
    virtual void selectDrive(s32 drive) = 0;
    // The selected drives, ascending.
    virtual std::vector<u32> selectedDrives() = 0;
    // The drive the target page does not offer (-1 for none).
    virtual void setExcludedDrive(s32 drive) = 0;
    // At least one drive row can be chosen.
    virtual bool hasSelection() = 0;
    virtual bool listOption() = 0;
    virtual void setListOption(bool on) = 0;
    // Rebuilds the rows from the drive list.
    virtual void fill() = 0;
    // For the owner's checks and the tests.
    virtual u32 rowCount() = 0;
    virtual Ref<String> rowText(u32 row) = 0;
    virtual bool isRowEnabled(u32 row) = 0;
    virtual Ref<String> infoValue(u32 row) = 0;
};
