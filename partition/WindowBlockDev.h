#pragma once
#include "platform/blockdevsvc/BlockDev.h"

// Shows only the blocks first to last (inclusive) of another device.
class WindowBlockDev : public virtual Object, public virtual BlockDev {
public:
    // Clipped to the parent; a window that starts past its end or ends before it
    // starts is empty. Null only when the parent is null.
    static Ref<WindowBlockDev> create(const Ref<BlockDev>& parent, u64 first, u64 last);

    virtual u64 firstBlock() = 0;
    virtual u64 lastBlock() = 0;
};
