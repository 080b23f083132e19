#include "WindowBlockDev.h"
#include "platform/blockdevsvc/BlockDevForwarder.h"

namespace {
class WindowBlockDevImpl final : public WindowBlockDev, public BlockDevForwarder {
public:
    WindowBlockDevImpl(const Ref<BlockDev>& p, u64 f, u64 l) : BlockDevForwarder(p) {
        u64 n = inner->blockCount();
        if (f < n && l >= f) {
            if (l >= n) l = n - 1;
            first = f;
            last = l;
            count = l - f + 1;
        }
    }

    u64 firstBlock() override { return first; }
    u64 lastBlock() override { return last; }

    u64 blockCount() override { return count; }
    u32 readShared(u64 lba, u32 n, u32 byteOffset) override {
        return clip(lba, n) ? inner->readShared(lba + first, n, byteOffset) : 0;
    }
    u32 read(u64 lba, u32 n, void* buffer) override { return clip(lba, n) ? inner->read(lba + first, n, buffer) : 0; }
    u32 writeShared(u64 lba, u32 n, u32 byteOffset) override {
        return clip(lba, n) ? inner->writeShared(lba + first, n, byteOffset) : 0;
    }
    u32 write(u64 lba, u32 n, const void* buffer) override {
        return clip(lba, n) ? inner->write(lba + first, n, buffer) : 0;
    }
    u32 mediumPresent() override { return 1; }
    // The window numbers blocks otherwise: callers drop the parent's cache.
    bool dropCache(u64, u64) override { return false; }

private:
    // False when lba lies outside the window; otherwise n is cut to its end.
    bool clip(u64 lba, u32& n) const {
        if (lba >= count) return false;
        if (u64(n) > count - lba) n = u32(count - lba);
        return true;
    }
    u64 first = 0, last = 0, count = 0;
};
}

Ref<WindowBlockDev> WindowBlockDev::create(const Ref<BlockDev>& parent, u64 first, u64 last) {
    if (!parent) return nullptr;
    return Ref<WindowBlockDev>(new WindowBlockDevImpl(parent, first, last));
}
