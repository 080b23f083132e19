#include "DriveSelector.h"
#include "LocationList.h"

namespace {
class DriveSelectorImpl : public DriveSelector {
public:
    DriveSelectorImpl(const Ref<SelectionListener>& l, bool) : list(LocationList::create(l, false)) {}
    Ref<Comp> comp() override { return list->comp(); }
    s32 selectedDrive() override { return list->selectedDrive(); }
    std::vector<u32> selectedDrives() override {
        return list->hasSelection() ? std::vector<u32>{u32(list->selectedDrive())} : std::vector<u32>{};
    }
    void setExcludedDrive(s32 drive) override { list->setExcluded(drive, -1); }
    bool hasSelection() override { return list->hasSelection(); }
    bool listOption() override { return option; }
    void setListOption(bool on) override { option = on; }

private:
    Ref<LocationList> list;
    bool option = false;
};
}

Ref<DriveSelector> DriveSelector::create(const Ref<SelectionListener>& listener, bool target) {
    return Ref<DriveSelector>(new DriveSelectorImpl(listener, target));
}
