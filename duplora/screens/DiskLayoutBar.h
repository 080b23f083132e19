#pragma once
#include "platform/system/TList.h"
#include "windowsys/windowing/Comp.h"

// One column of the layout bar: a partition, an area that spreading empties,
// or free space. Sizes are in the owner's unit (MiB) in the entries the owner
// hands over and reads back, in pixels in the bar's own columns.
class LayoutBarEntry : public virtual Object {
public:
    static constexpr u32 PARTITION = 1, SPREAD_EMPTIED = 2, FREE_SPACE = 3;
    static Ref<LayoutBarEntry> create() { return Ref<LayoutBarEntry>(new LayoutBarEntry()); }

    u64 minSize = 0;
    u64 size = 0;
    u64 maxSize = 0;
    u64 initialSize = 0;
    Ref<String> fsName;
    u32 kind = PARTITION;
    u32 index = ALL_ONES32;
    Ref<String> name;

private:
    LayoutBarEntry() = default;
};

class LayoutBarListener : public virtual Object {
public:
    // After every change of sizes or of the selected column.
    virtual void layoutChanged() = 0;
};

// The partitions of a disk as a row of columns as wide as their sizes. The
// user selects a column by mouse or the arrow keys and resizes it by dragging
// (once unlocked) or by the keypad's plus and minus; free-space columns give
// and take the room, other partitions never change.
class DiskLayoutBar : public ContainerInt {
public:
    // More entries than this and the bar shows only a message.
    static constexpr u32 MAX_ENTRIES = 32;
    static Ref<DiskLayoutBar> create(u32 width, u32 height);

    // Starts over with copies of these entries; each one's size becomes its initial size.
    virtual void setEntries(const Ref<TList<Ref<LayoutBarEntry>>>& entries) = 0;
    // The bar's copies, with the edited sizes.
    virtual Ref<TList<Ref<LayoutBarEntry>>> entries() = 0;
    // The pixel columns (empty before setEntries).
    virtual Ref<TList<Ref<LayoutBarEntry>>> columns() = 0;
    // The column whose pixels hold x; -1 for none.
    virtual s32 columnAt(s32 x, s32 y) = 0;
    virtual void setSelected(s32 column) = 0;
    virtual s32 selected() = 0;
    virtual void setListener(const Ref<LayoutBarListener>& listener) = 0;
    // Every size back to its initial size.
    virtual void resetSizes() = 0;
    // Spreads the room of the other areas over the partitions that may grow.
    virtual void scaleSizes() = 0;
    // Grows (pixels above 0) or shrinks a column by pixels.
    virtual void moveColumn(s32 column, s64 pixels) = 0;
    virtual bool isOverfull() = 0;
    // While locked (from creation) mouse drags change nothing.
    virtual void setDragLocked(bool on) = 0;
    // "1" to "9", then "A", "B", ...
    static Ref<String> partitionLabel(u32 column);
};
