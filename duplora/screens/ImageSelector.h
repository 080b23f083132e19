#pragma once
#include <vector>
#include "DriveInfoTask.h"
#include "SelectionListener.h"
#include "duplora/dialogs/FormatDialog.h"
#include "copycore/image/ImageDescriptor.h"
#include "windowsys/windowing/Comp.h"
// Where the format button hands the locations before the confirmation opens.
class FormatSelection : public FormatListener {
public:
    virtual void setFormatSelection(const std::vector<u32>& drives, const std::vector<u32>& partitions) = 0;
};

// The image page of the wizard. Source role: the location and one of the
// images stored there, with its facts. Target role: the locations that get
// the new image, its name, raw or LeanCopy, the estimate and the free room.
class ImageSelector : public ContainerInt {
public:
    // format is asked to format the chosen locations; null leaves the button idle.
    static Ref<ImageSelector> create(const Ref<SelectionListener>& listener, bool target,
                                     const Ref<FormatSelection>& format = nullptr);
    virtual s32 selectedDrive() = 0;
    virtual s32 selectedPartition() = 0;
    virtual std::vector<u32> selectedDrives() = 0;
    virtual std::vector<u32> selectedPartitions() = 0;
    virtual void setExcludedPartition(s32 drive, s32 partition) = 0;
    virtual bool hasSelection() = 0;
    virtual void reset() = 0;
    // The location rows built anew from the drive list, the chosen ones kept.
    virtual void refreshLocations() = 0;
    virtual Ref<String> imageName() = 0;
    // Null when none is chosen.
    virtual Ref<ImageDescriptor> chosenImage() = 0;
    // Whether the image can be written for subject; code says why not.
    virtual bool checkTarget(const Ref<Object>& subject, u32& code) = 0;
    virtual bool rawImage() = 0;
    virtual bool leanImage() = 0;
    // The finished estimate of the source; setEstimateSubject shows it.
    virtual void setEstimate(const Ref<DriveInfoTask>& task) = 0;
    // The image-size estimate of the source, when it is ready.
    virtual void setEstimateSubject(const Ref<Object>& subject) = 0;
};
