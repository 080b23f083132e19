#pragma once
#include "windowsys/windowing/Comp.h"
// The step overview beside the wizard: one row per step (copy type, source,
// target, options) with what was chosen and a summary; the current step's
// name pulses.
class StepOverview : public ContainerInt {
public:
    static Ref<StepOverview> create();
    virtual void setCopyTypes(u32 source, u32 target) = 0;
    virtual void clearCopyTypes() = 0;
    virtual void setSourceImage(const Ref<String>& drive, const Ref<String>& partition, const Ref<String>& image) = 0;
    virtual void setSourcePartition(const Ref<String>& drive, const Ref<String>& partition) = 0;
    virtual void setSourceDrive(const Ref<String>& drive) = 0;
    virtual void clearSource() = 0;
    virtual void setSourceImageFile(const Ref<String>& image) = 0;
    virtual void setTargetImage(const Ref<String>& drive, const Ref<String>& partition, const Ref<String>& image) = 0;
    virtual void setTargetPartition(const Ref<String>& drive, const Ref<String>& partition) = 0;
    virtual void setTargetDrive(const Ref<String>& drive) = 0;
    virtual void clearTarget() = 0;
    virtual void setTargetImageFile(const Ref<String>& image) = 0;
    virtual void clearOptions() = 0;
    virtual void setOptions(const Ref<String>& text) = 0;
    // 0 to 3 highlights that step; any other value none.
    virtual void setActiveStep(u32 step) = 0;
    virtual s32 activeStep() = 0;
    virtual void setSummary(u32 row, const Ref<String>& text) = 0;
    // The colour of a step's name now (for tests of the pulse).
    virtual u32 stepColour(u32 step) = 0;
};
