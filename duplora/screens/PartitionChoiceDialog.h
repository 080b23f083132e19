#pragma once
#include "duplora/core/AppListeners.h"
#include "windowsys/windowing/Frame.h"

// Asks which partition of an image that holds several is to be used: one
// row per partition of the image, Choose and Cancel. The listener is told
// once per answer, after the dialog was hidden: the partition's number among
// the image's partitions (from 0) and a copy of its area, or -1 and an empty
// area when the user chose none. The newest dialog is
// kept until the next opening replaces it.
class PartitionChoiceDialog : public virtual Object {
public:
    static Ref<PartitionChoiceDialog> open(const Ref<Frame>& parent, const Ref<TList<AreaInfo>>& areas,
                                           const Ref<PartitionChoiceListener>& listener);
    // The dialog last opened; null before the first.
    static Ref<PartitionChoiceDialog> current();
    virtual u32 rowCount() = 0;
    // Null beyond the last row.
    virtual Ref<String> rowText(u32 row) = 0;
    virtual Ref<Frame> frame() = 0;
};
