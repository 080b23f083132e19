#include "WindowBlockDev.h"

namespace {
class WindowBlockDevImpl final : public WindowBlockDev {
public:
    WindowBlockDevImpl(const Ref<BlockDev>& p, u64 f, u64 l) : parent(p) {
        u64 n = parent->blockCount();
        if (f < n && l >= f) {
            if (l >= n) l = n - 1;
            first = f;
            last = l;
            count = l - f + 1;
        }
    }

    u64 firstBlock() override { return first; }
    u64 lastBlock() override { return last; }

    u32 blockSize() override { return parent->blockSize(); }
    u64 blockCount() override { return count; }
    u32 readShared(u64 lba, u32 n, u32 byteOffset) override {
        return clip(lba, n) ? parent->readShared(lba + first, n, byteOffset) : 0;
    }
    u32 read(u64 lba, u32 n, void* buffer) override { return clip(lba, n) ? parent->read(lba + first, n, buffer) : 0; }
    u32 writeShared(u64 lba, u32 n, u32 byteOffset) override {
        return clip(lba, n) ? parent->writeShared(lba + first, n, byteOffset) : 0;
    }
    u32 write(u64 lba, u32 n, const void* buffer) override {
        return clip(lba, n) ? parent->write(lba + first, n, buffer) : 0;
    }
    bool attachSharedBuffer(const Ref<PMem>& buffer) override { return parent->attachSharedBuffer(buffer); }
    Ref<String> controller() override { return parent->controller(); }
    Ref<String> channel() override { return parent->channel(); }
    Ref<String> device() override { return parent->device(); }
    Ref<String> lun() override { return parent->lun(); }
    Ref<String> name() override { return parent->name(); }
    Ref<String> serial() override { return parent->serial(); }
    Ref<String> vendor() override { return parent->vendor(); }
    Ref<String> firmware() override { return parent->firmware(); }
    u32 flagMask() override { return parent->flagMask(); }
    u32 getFlags() override { return parent->getFlags(); }
    u32 setFlags(u32 flags) override { return parent->setFlags(flags); }
    u32 maxTransfer() override { return parent->maxTransfer(); }
    u32 mediumPresent() override { return 1; }

private:
    // False when lba lies outside the window; otherwise n is cut to its end.
    bool clip(u64 lba, u32& n) const {
        if (lba >= count) return false;
        if (u64(n) > count - lba) n = u32(count - lba);
        return true;
    }
    Ref<BlockDev> parent;
    u64 first = 0, last = 0, count = 0;
};
}

Ref<WindowBlockDev> WindowBlockDev::create(const Ref<BlockDev>& parent, u64 first, u64 last) {
    if (!parent) return nullptr;
    return Ref<WindowBlockDev>(new WindowBlockDevImpl(parent, first, last));
}
