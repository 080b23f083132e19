#pragma once
#include <atomic>
#include <string>
#include "BlockDev.h"
#include "FileLocks.h"

// A block device over an image file or a Linux block device (pread/pwrite).
// Transfers are clipped to the device; any failure gives a short count.
// The block size is the device's logical sector size, 512 for files.
// Transfers bypass the page cache (O_DIRECT) where the file system allows it:
// on a read-only device those whose buffer and offset are aligned, on a
// writable one all of them (pieces that are not aligned through a buffer of
// the calling thread, their partial blocks read first) but the file's last
// partial block, so that a written block never has a second, cached copy.
// Every transfer on a file system that refuses direct transfers goes
// through the cache.
class FileBlockDev : public BlockDev {
public:
    // Null when the path cannot be opened (writable asks for read and write).
    static Ref<FileBlockDev> create(const std::string& path, bool writable);

    u32 blockSize() override { return bsize; }
    u64 blockCount() override { return count; }
    u32 readShared(u64 lba, u32 count, u32 byteOffset) override;
    u32 read(u64 lba, u32 count, void* buffer) override;
    u32 writeShared(u64 lba, u32 count, u32 byteOffset) override;
    u32 write(u64 lba, u32 count, const void* buffer) override;
    bool attachSharedBuffer(const Ref<PMem>& buffer) override { return shared.attach(buffer); }
    Ref<String> controller() override { return ctrl; }
    Ref<String> channel() override { return String::create("0"); }
    Ref<String> device() override { return String::create(hostPath); }
    Ref<String> lun() override { return String::create("0"); }
    Ref<String> name() override { return displayName; }
    Ref<String> serial() override { return serialText; }
    Ref<String> vendor() override { return vendorText; }
    Ref<String> firmware() override { return firmwareText; }
    u32 flagMask() override { return 0; }
    u32 getFlags() override { return flags | (canWrite ? 0 : FLAG_READ_ONLY); }
    // The re-read and dismount bits are requests, not states: a re-read makes
    // the written data durable and lets the kernel read the partition table
    // again; a dismount is never done. Neither changes the other flags.
    // FLAG_LOCK locks the whole drive: an exclusive open of a block device,
    // a lock on an image file that no mounted or held loop device maps; it
    // stays clear when the drive is in use.
    u32 setFlags(u32 f) override;
    u32 maxTransfer() override { return 0x10000; }
    u32 mediumPresent() override { return 1; }
    // fdatasync, then the range's pages leave the page cache.
    bool dropCache(u64 lba, u64 count) override;
    // The same for every writable device open in this process, for callers
    // whose device wraps a file device without passing dropCache on.
    static bool dropAllCaches();

    bool isBlockDevice() const { return blockDevice; }
    bool isWritable() const { return canWrite; }
    const std::string& path() const { return hostPath; }
    int fd() const { return handle; }
    // Makes written data durable (fsync).
    bool sync();
    // Texts that the hosted drive layer fills in.
    void setTexts(const Ref<String>& name, const Ref<String>& controller, const Ref<String>& firmware,
                  const Ref<String>& vendor, const Ref<String>& serial);
    ~FileBlockDev() override;

private:
    FileBlockDev() = default;
    u32 identify(void* buffer);
    bool takeLock();
    void releaseLock();
    int handle = -1;
    int exclusiveFd = -1;
    // The bytes [offset, offset + want), each block through one handle once
    // the device is writable (see above); the bytes done.
    u64 transfer(u8* p, u64 want, u64 offset, bool write);
    // -1 when direct transfers are not to be had
    int directHandle = -1;
    // Where the whole blocks of direct transfers end: the file's size rounded down.
    u64 directEnd = 0;
    // The file's identity, for the turns of writers of one partial block.
    u64 fileKey = 0;
    std::atomic<bool> directRefused{false};
    bool canWrite = false;
    bool blockDevice = false;
    u32 bsize = 512;
    u64 count = 0;
    u32 flags = 0;
    std::string hostPath;
    SharedBufferHelper shared;
    Ref<String> displayName, ctrl, firmwareText, vendorText, serialText;
};
