#pragma once
#include <mutex>
#include "copycore/multicopy/SettingsErrorListener.h"
#include "platform/blockdevsvc/BlockDev.h"

class VolumeFiles;

// A device of 512-byte blocks kept in a file on a mounted volume, continued in
// numbered segment files (name, name.1, ... name.a, ...) so that it can be
// larger than one file may be there. Raw images are sector copies onto such a
// device whose files are the image's data files.
class LoopbackImageDevice : public BlockDev {
public:
    static constexpr u32 BLOCK = 512;

    u32 blockSize() override { return BLOCK; }
    u64 blockCount() override { return count; }
    u32 readShared(u64 lba, u32 n, u32 byteOffset) override;
    u32 writeShared(u64 lba, u32 n, u32 byteOffset) override;
    u32 read(u64 lba, u32 n, void* buffer) override;
    u32 write(u64 lba, u32 n, const void* buffer) override;
    bool attachSharedBuffer(const Ref<PMem>& buffer) override;
    Ref<String> controller() override { return String::create("Virtual loopback controller"); }
    Ref<String> channel() override { return String::create(""); }
    Ref<String> device() override { return String::create("Virtual loopback device"); }
    Ref<String> lun() override { return String::create(""); }
    Ref<String> name() override { return baseName; }
    Ref<String> serial() override { return String::create(""); }
    Ref<String> vendor() override { return String::create(""); }
    Ref<String> firmware() override { return String::create(""); }
    u32 flagMask() override { return 0; }
    u32 getFlags() override { return 0; }
    u32 setFlags(u32) override { return 0; }
    u32 maxTransfer() override { return 0; }
    u32 mediumPresent() override { return 1; }

    // What blockCount reports; the creator sets it from what the device holds.
    void setBlockCount(u64 blocks) { count = blocks; }
    // The task running over the device hears of files that cannot be written.
    void setErrorListener(const Ref<SettingsErrorListener>& l);
    u64 blocksPerSegment() const { return segmentBlocks; }
    // The file of segment k.
    Ref<String> segmentPath(u64 k) const;

protected:
    LoopbackImageDevice(const Ref<String>& baseName, u64 segmentBytes, bool writable, u64 blockLimit);
    virtual u32 readBlocks(u64 lba, u32 n, u8* buffer) = 0;
    virtual u32 writeBlocks(u64 lba, u32 n, const u8* buffer) = 0;
    // The listener's answer; false when none is linked.
    bool report(s32 code);

    Ref<String> baseName;
    u64 segmentBlocks;
    bool writable;
    u64 blockLimit;
    u64 openSegment = ALL_ONES64;

private:
    u8* sharedAt(u32 byteOffset, u32 n);
    Ref<PMem> shared;
    WeakRef<SettingsErrorListener> listener;
    u64 count = 0xFFFFFFFFull;
    std::mutex lock;
};

// Over the files of a volume, by paths from its root such as "folder/data";
// blocks at and past blockLimit are neither read nor written. Null when a
// segment could not hold one block.
Ref<LoopbackImageDevice> createLoopbackDevice(const Ref<VolumeFiles>& files, const Ref<String>& baseName,
                                              u64 segmentBytes, bool writable, u64 blockLimit);
// Over a FAT or NTFS volume; null when the volume holds neither, or when a
// segment could not hold one block.
Ref<LoopbackImageDevice> createLoopbackDevice(const Ref<BlockDev>& volume, const Ref<String>& baseName,
                                              u64 segmentBytes, bool writable);
