#pragma once
#include "copycore/source/AreaInfo.h"
#include "platform/windowing/Frame.h"

// The answer of the partition choice: the partition's number among the
// image's partitions (from 0) and a copy of its area; -1 and an empty area
// when the user chose none.
struct PartitionChoice {
    s32 index = -1;
    AreaInfo area;
};

class PartitionChoiceListener : public virtual Object {
public:
    // Once for each answer, after the dialog was hidden.
    virtual void partitionChosen(const PartitionChoice& choice) = 0;
};

// Asks which partition of an image that holds several is to be used: one
// row per partition of the image, Choose and Cancel. The newest dialog is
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
