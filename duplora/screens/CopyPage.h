#pragma once
#include "windowsys/windowing/Comp.h"
// Page 4 of the wizard: eight rows of copy figures in two tables, the source
// and target pictures with the activity animation between them, the
// percentage, a progress bar and the status line.
class CopyPage : public ContainerInt {
public:
    static constexpr u32 ROWS = 8;
    static Ref<CopyPage> create();
    virtual void setCopyKind(u32 source, u32 target, bool severalTargets) = 0;
    // Rows outside 0 to 7 are ignored.
    virtual void setRowText(u32 row, const Ref<String>& text) = 0;
    virtual void setRowNumber(u32 row, u64 value) = 0;
    virtual void clearRow(u32 row) = 0;
    virtual Ref<String> rowText(u32 row) = 0;
    virtual void setPercent(u32 percent) = 0;
    virtual void clearPercent() = 0;
    virtual Ref<String> percentText() = 0;
    virtual void setStatusText(const Ref<String>& text) = 0;
    virtual void clearStatusText() = 0;
    virtual Ref<String> statusText() = 0;
    virtual bool animationEnabled() = 0;
    virtual void setAnimationEnabled(bool on) = 0;
    virtual bool isAnimating() = 0;
    virtual void startAnimation() = 0;
    virtual void stopAnimation() = 0;
    virtual void reset() = 0;
    // The frame of the activity animation shown next.
    virtual u32 animationFrame() = 0;
};
