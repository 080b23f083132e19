#pragma once
#include "SelectionListener.h"
#include "platform/blockdevsvc/BlockDev.h"

// Estimates on a thread of its own how large an image of a drive or a
// partition will be, so that the window stays responsive meanwhile. The
// estimates count the device's blocks; they read 0 until isDone.
class DriveInfoTask : public virtual Object {
public:
    // Starts the estimate at once; a null listener is told nothing.
    static Ref<DriveInfoTask> start(const Ref<BlockDev>& device, const Ref<DriveInfoListener>& listener);
    // The used parts of the partitions' file systems.
    virtual u64 estimateA() = 0;
    // Whole partitions and the sectors no partition covers.
    virtual u64 estimateB() = 0;
    // The same scan as estimateB.
    virtual u64 estimateC() = 0;
    virtual bool isDone() = 0;
    // The device's block size, at any time.
    virtual u32 blockSize() = 0;
};

// Device blocks as 512-byte sectors. Hosted volumes report a block size of
// 0 and small devices one below 512: those count as 512-byte blocks.
u64 blocksToSectors(u64 blocks, u32 blockSize);
