#pragma once
#include <vector>
#include "widgets/compound/TextList.h"

// The places where the image page looks for images (source role) or stores
// them (target role): a heading row per drive with its partitions beneath it;
// hosted, each physical drive's volumes, and with more volumes the other
// volumes grouped by drive type. A location is (drive-list index, partition
// number), the partition -1 for a whole hosted volume. The source's own
// location, its partitions, volumes and anything overlapping it cannot be
// chosen, so an image is never written onto what is being imaged.
class ImageLocationList : public virtual Object {
public:
    static Ref<ImageLocationList> create(const Ref<TextList>& list, bool target);
    // Rebuilds the rows from the drive list; more adds the hosted volume groups.
    virtual void fill(bool more) = 0;
    // The source being imaged; (-1, -1) for none.
    virtual void setExcluded(s32 drive, s32 partition) = 0;
    // -1 for none; the last selected row.
    virtual s32 selectedDrive() = 0;
    virtual s32 selectedPartition() = 0;
    // In row order, entry k of both for the same row.
    virtual std::vector<s32> selectedDrives() = 0;
    virtual std::vector<s32> selectedPartitions() = 0;
    virtual void selectPartition(s32 drive, s32 partition) = 0;
    // (-1, -1) for heading rows and past the end.
    virtual std::pair<s32, s32> locationOfRow(u32 row) = 0;
    // -1 when no row shows it.
    virtual s32 rowOfLocation(s32 drive, s32 partition) = 0;
    // The drive of the first partition row, -1 for none (booted).
    virtual s32 firstDrive() = 0;
};
