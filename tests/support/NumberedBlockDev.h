#pragma once
// Block devices for the tests of views over devices.
#include <vector>
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Mem.h"

namespace testsupport {

// A device whose every block holds its own number in each byte pair.
inline Ref<MemBlockDev> numbered(u64 blocks) {
    Ref<MemBlockDev> d = MemBlockDev::create(blocks);
    for (u64 b = 0; b < blocks; ++b)
        for (u32 i = 0; i < 512; i += 2) putLE16(d->data() + b * 512 + i, u16(b));
    return d;
}

inline u16 tagOf(const std::vector<u8>& buf, u32 block) { return getLE16(buf.data() + block * 512); }

// A device with a block count and nothing behind it, for views over huge devices.
class CountOnlyDev : public BlockDev {
public:
    explicit CountOnlyDev(u64 n) : n(n) {}
    u32 blockSize() override { return 512; }
    u64 blockCount() override { return n; }
    u32 readShared(u64, u32, u32) override { return 0; }
    u32 read(u64, u32, void*) override { return 0; }
    u32 writeShared(u64, u32, u32) override { return 0; }
    u32 write(u64, u32, const void*) override { return 0; }
    bool attachSharedBuffer(const Ref<PMem>&) override { return true; }
    Ref<String> controller() override { return String::create(""); }
    Ref<String> channel() override { return String::create(""); }
    Ref<String> device() override { return String::create(""); }
    Ref<String> lun() override { return String::create(""); }
    Ref<String> name() override { return String::create("huge"); }
    Ref<String> serial() override { return String::create(""); }
    Ref<String> vendor() override { return String::create(""); }
    Ref<String> firmware() override { return String::create(""); }
    u32 flagMask() override { return 0; }
    u32 getFlags() override { return 0; }
    u32 setFlags(u32) override { return 0; }
    u32 maxTransfer() override { return 0; }
    u32 mediumPresent() override { return 1; }
    u64 n;
};

}  // namespace testsupport
