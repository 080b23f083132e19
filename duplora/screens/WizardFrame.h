#pragma once
#include <vector>
#include "SelectionListener.h"
#include "copycore/image/ImageDescriptor.h"
#include "duplora/core/AppListeners.h"
#include "duplora/core/OptionStore.h"
#include "windowsys/windowing/Comp.h"
class CopyTypeSelector;
class CopyPage;
// The content of the main window: a header (page icon, title, help and close
// buttons), the page area with one of the five pages (0 copy type, 1 source,
// 2 target, 3 options, 4 copy) and the bar with Back, Start and Next. It
// turns buttons and keys into WizardListener calls, copies the pages'
// choices into the option store and forwards a copy's figures to the copy
// page. It starts with no page shown: the first setPage shows one.
class WizardFrame : public ContainerInt {
public:
    static constexpr u32 NO_PAGE = 0xFFFFFFFF;
    static Ref<WizardFrame> create(const Ref<WizardListener>& listener);
    virtual void setOptionStore(const Ref<OptionStore>& store) = 0;
    // NO_PAGE until the first setPage.
    virtual u32 page() = 0;
    virtual void setPage(u32 page) = 0;
    virtual void setProgressText(u32 row, const Ref<String>& text) = 0;
    virtual void setProgressNumber(u32 row, u64 value) = 0;
    virtual void clearProgressRow(u32 row) = 0;
    virtual void setProgressPercent(u32 percent) = 0;
    virtual void clearProgressPercent() = 0;
    virtual bool isCopyRunning() = 0;
    virtual void copyStarted() = 0;
    virtual void pauseAnimation() = 0;
    virtual void resumeAnimation() = 0;
    virtual void copyStopped() = 0;
    virtual void setStatusText(const Ref<String>& text) = 0;
    virtual void dropSelectionPages() = 0;
    // The image pages' locations read anew from the drive list (after a format).
    virtual void refreshImageLocations() = 0;
    virtual bool sourceDriveListOption() = 0;
    virtual void setSourceDriveListOption(bool on) = 0;
    virtual bool targetDriveListOption() = 0;
    virtual void setTargetDriveListOption(bool on) = 0;
    virtual bool sourcePartitionListOption() = 0;
    virtual void setSourcePartitionListOption(bool on) = 0;
    virtual bool targetPartitionListOption() = 0;
    virtual void setTargetPartitionListOption(bool on) = 0;
    virtual void storeCopyType() = 0;
    virtual void storeSource() = 0;
    virtual void storeTargets() = 0;
    virtual void saveOptions() = 0;
    virtual void loadOptions() = 0;
    // Shows the wait and moves to page 2 when the estimate of subject is ready.
    virtual void estimateImageSize(const Ref<Object>& subject) = 0;
    virtual bool sourceImageChosen() = 0;
    virtual bool targetImageNamed() = 0;
    virtual bool checkImageTarget(const Ref<Object>& subject, u32& code) = 0;
    virtual Ref<ImageDescriptor> chosenSourceImage() = 0;
    virtual bool targetRawImage() = 0;
    virtual bool targetLeanImage() = 0;
    virtual void setCopyType(u32 source, u32 target, bool severalTargets) = 0;
    virtual bool animationEnabled() = 0;
    virtual void setAnimationEnabled(bool on) = 0;
    virtual s32 sourceDrive() = 0;
    virtual std::vector<u32> targetDriveIndexes() = 0;
    virtual void copyType(u32& source, u32& target) = 0;
    virtual s32 sourcePartition() = 0;
    virtual std::vector<u32> targetPartitionNumbers() = 0;
    // The image entry chosen on the image page; null when none.
    virtual Ref<Object> selectedImageEntry() = 0;
    // The help topic of the current page.
    virtual const char* helpTopic() = 0;
    virtual void showHelp() = 0;
    virtual Ref<CopyTypeSelector> copyTypeSelector() = 0;
    virtual Ref<CopyPage> copyPage() = 0;
};
