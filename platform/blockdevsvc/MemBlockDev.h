/*
 * Declares a block device whose medium is a vector sized once by create, so transfers are plain
 * memory copies and there is no cache to drop. Flags are stored as given and handed back without
 * acting on them, and the identifying texts are fixed except for the name.
 */
#pragma once
#include <vector>
#include "BlockDev.h"

// A device in memory, for tests and scratch work.
class MemBlockDev : public BlockDev {
public:
    // Null when blockSize is 0; a blockCount of 0 gives a device on which every transfer returns
    // 0.
    static Ref<MemBlockDev> create(u64 blockCount, u32 blockSize = 512);

    u32 blockSize() override { return bsize; }
    u64 blockCount() override { return count; }
    u32 readShared(u64 lba, u32 count, u32 byteOffset) override;
    u32 read(u64 lba, u32 count, void* buffer) override;
    u32 writeShared(u64 lba, u32 count, u32 byteOffset) override;
    u32 write(u64 lba, u32 count, const void* buffer) override;
    bool attachSharedBuffer(const Ref<PMem>& buffer) override { return shared.attach(buffer); }
    Ref<String> controller() override { return String::create("MEM"); }
    Ref<String> channel() override { return String::create("0"); }
    Ref<String> device() override { return String::create("0"); }
    Ref<String> lun() override { return String::create("0"); }
    Ref<String> name() override { return displayName; }
    Ref<String> serial() override { return String::create(""); }
    Ref<String> vendor() override { return String::create(""); }
    Ref<String> firmware() override { return String::create(""); }
    u32 flagMask() override { return 0; }
    u32 getFlags() override { return flags; }
    u32 setFlags(u32 f) override {
        flags = f;
        return 1;
    }
    u32 maxTransfer() override { return 0x10000; }
    u32 mediumPresent() override { return 1; }
    bool dropCache(u64, u64) override { return true; }  // the bytes are the medium

    // Direct access past the block interface, with no bounds check; the pointer stays valid for
    // the device's life because the vector is not resized after create.
    u8* data() { return bytes.data(); }
    void setName(const Ref<String>& n) { displayName = n; }

private:
    MemBlockDev() = default;
    // Holds count * bsize bytes; read and write rely on that when they check only block numbers.
    std::vector<u8> bytes;
    u32 bsize = 512;
    u64 count = 0;
    u32 flags = 0;
    SharedBufferHelper shared;
    Ref<String> displayName;
};
