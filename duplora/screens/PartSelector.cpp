#include "PartSelector.h"
#include "LocationList.h"

namespace {
class PartSelectorImpl : public PartSelector {
public:
    PartSelectorImpl(const Ref<SelectionListener>& l, bool) : list(LocationList::create(l, true)) {}
    Ref<Comp> comp() override { return list->comp(); }
    s32 selectedDrive() override { return list->selectedDrive(); }
    s32 selectedPartition() override { return list->selectedPartition(); }
    std::vector<u32> selectedDrives() override {
        return list->hasSelection() ? std::vector<u32>{u32(list->selectedDrive())} : std::vector<u32>{};
    }
    std::vector<u32> selectedPartitions() override {
        return list->hasSelection() ? std::vector<u32>{u32(list->selectedPartition())} : std::vector<u32>{};
    }
    void setExcludedPartition(s32 drive, s32 partition) override { list->setExcluded(drive, partition); }
    bool hasSelection() override { return list->hasSelection(); }
    bool listOption() override { return option; }
    void setListOption(bool on) override { option = on; }

private:
    Ref<LocationList> list;
    bool option = false;
};
}

Ref<PartSelector> PartSelector::create(const Ref<SelectionListener>& listener, bool target) {
    return Ref<PartSelector>(new PartSelectorImpl(listener, target));
}
