/*
 * Clips the requested block range in create() and leaves the transfers to RangeBlockDev, adding
 * only the window's position within the parent.
 */
#include "WindowBlockDev.h"
#include "platform/blockdevsvc/RangeBlockDev.h"

namespace {
class WindowBlockDevImpl final : public WindowBlockDev, public RangeBlockDev {
public:
    WindowBlockDevImpl(const Ref<BlockDev>& parent, u64 first, u64 length)
        : RangeBlockDev(parent, true, first, length, true) {}

    u64 firstBlock() override { return blockCount() ? startBlock() : 0; }
    u64 lastBlock() override { return blockCount() ? startBlock() + blockCount() - 1 : 0; }
    u32 mediumPresent() override { return 1; }
};
}

Ref<WindowBlockDev> WindowBlockDev::create(const Ref<BlockDev>& parent, u64 first, u64 last) {
    if (!parent) return nullptr;
    u64 n = parent->blockCount();
    bool inside = first < n && last >= first;
    // With 1000 parent blocks, 100 to 5000 becomes 100 to 999, a length of 900.
    u64 end = inside && last >= n ? n - 1 : last;
    return Ref<WindowBlockDev>(new WindowBlockDevImpl(parent, inside ? first : 0, inside ? end - first + 1 : 0));
}
