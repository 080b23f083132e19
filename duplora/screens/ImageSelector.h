#pragma once
#include <vector>
#include "SelectionListener.h"
#include "copycore/image/ImageDescriptor.h"
#include "platform/windowing/Comp.h"
// The image page of the wizard (source or target role): the partition that
// holds the image and the image's name.
class ImageSelector : public ContainerInt {
public:
    static Ref<ImageSelector> create(const Ref<SelectionListener>& listener, bool target);
    virtual s32 selectedDrive() = 0;
    virtual s32 selectedPartition() = 0;
    virtual std::vector<u32> selectedDrives() = 0;
    virtual std::vector<u32> selectedPartitions() = 0;
    virtual void setExcludedPartition(s32 drive, s32 partition) = 0;
    virtual bool hasSelection() = 0;
    virtual void reset() = 0;
    virtual Ref<String> imageName() = 0;
    // Null when none is chosen.
    virtual Ref<ImageDescriptor> chosenImage() = 0;
    // Whether the image can be written for subject; code says why not.
    virtual bool checkTarget(const Ref<Object>& subject, u32& code) = 0;
    virtual bool rawImage() = 0;
    virtual bool leanImage() = 0;
    // The image-size estimate of the source, when it is ready.
    virtual void setEstimateSubject(const Ref<Object>& subject) = 0;
};
