#pragma once
#include <vector>
#include "DiskLayoutBar.h"
#include "copycore/source/AreaInfo.h"
#include "windowsys/windowing/Frame.h"

// Where the resize dialog answers: resize with the areas' target sizes
// filled in, copy without resizing, or cancel (back one page).
class ResizeChoiceListener : public virtual Object {
public:
    virtual void applyResizeChoice(bool resize, const Ref<TList<AreaInfo>>& areas, bool cancel) = 0;
};

// Shrinks the partition columns towards targetMiB in proportion to the room
// each has above its minimum; free-space columns become 0.
void fitToTarget(const Ref<TList<Ref<LayoutBarEntry>>>& entries, u64 targetMiB);

// The data partitions of the source as a layout bar sized for the smallest
// target, with keep, spread and manual sizing, the selected column's figures
// and a colour legend. On OK every target gets a size for every data
// partition: the bar's sizes on the smallest target, the same layout scaled
// on larger ones, never more than the target holds.
class ResizeDialog : public virtual Object {
public:
    // targetSizes: each target's capacity in blocks of the source.
    static Ref<ResizeDialog> open(const Ref<Frame>& parent, const Ref<TList<AreaInfo>>& areas,
                                  const std::vector<u64>& targetSizes, u32 targetCount,
                                  const Ref<ResizeChoiceListener>& listener);
    // The one open now (null before the first).
    static Ref<ResizeDialog> current();
    virtual Ref<DiskLayoutBar> layoutBar() = 0;
    // Fills every data partition's target sizes from the bar.
    virtual void scaleDstSizes(bool scale) = 0;
    virtual void hide() = 0;
};
