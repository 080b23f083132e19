#include "ImageSelector.h"
#include "LocationList.h"

namespace {
// The location list with the program's usual image name; the names, the
// toggles and the image list of the page come with the image screen.
class ImageSelectorImpl : public ImageSelector {
public:
    ImageSelectorImpl(const Ref<SelectionListener>& l, bool) : list(LocationList::create(l, true)) {}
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
    void reset() override {}
    Ref<String> imageName() override { return String::create("DUPLORA.IMG"); }
    Ref<ImageDescriptor> chosenImage() override { return nullptr; }
    bool checkTarget(const Ref<Object>&, u32& code) override {
        code = 0;
        return true;
    }
    bool rawImage() override { return false; }
    bool leanImage() override { return false; }
    void setEstimateSubject(const Ref<Object>&) override {}

private:
    Ref<LocationList> list;
};
}

Ref<ImageSelector> ImageSelector::create(const Ref<SelectionListener>& listener, bool target) {
    return Ref<ImageSelector>(new ImageSelectorImpl(listener, target));
}
