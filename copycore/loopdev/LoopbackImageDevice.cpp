/*
 * Presents a row of equally sized segment files as one block device. The base class checks
 * arguments and turns shared-buffer offsets into pointers, then hands over to readBlocks or
 * writeBlocks. These cut a request at segment borders and work on one open file at a time, under a
 * lock held for the whole request. Reads fill gaps with zeros, while writes create missing
 * segments and ask the listener whether to go on after a failure.
 */
#include "LoopbackImageDevice.h"
#include <algorithm>
#include <cstring>
#include "copycore/access/FileAccessorFactory.h"
#include "copycore/access/VolumeFiles.h"

namespace {
// One transfer of a file system call stays well inside its 32-bit length.
constexpr u64 MAX_PIECE_BLOCKS = 0x40000000ull / LoopbackImageDevice::BLOCK;
}  // namespace

LoopbackImageDevice::LoopbackImageDevice(const Ref<String>& baseName, u64 segmentBytes, bool writable, u64 blockLimit)
    : baseName(baseName), segmentBlocks(segmentBytes / BLOCK), writable(writable), blockLimit(blockLimit) {}

Ref<String> LoopbackImageDevice::segmentPath(u64 k) const { return segmentName(baseName, u32(k)); }

void LoopbackImageDevice::setErrorListener(const Ref<SettingsErrorListener>& l) {
    std::lock_guard<std::mutex> g(lock);
    listener = WeakRef<SettingsErrorListener>(l);
}

// False when the listener is gone or was never set, so an unattended write stops instead of
// retrying.
bool LoopbackImageDevice::report(s32 code) {
    Ref<SettingsErrorListener> l = listener.get();
    return l && l->onSettingsError(code);
}

bool LoopbackImageDevice::attachSharedBuffer(const Ref<PMem>& buffer) {
    std::lock_guard<std::mutex> g(lock);
    shared = buffer;
    return true;
}

u8* LoopbackImageDevice::sharedAt(u32 byteOffset, u32 n) {
    Ref<PMem> m;
    {
        std::lock_guard<std::mutex> g(lock);
        m = shared;
    }
    // A transfer that would leave the attached memory is refused, not clipped.
    if (!m || u64(byteOffset) + u64(n) * BLOCK > m->size()) return nullptr;
    return m->data() + byteOffset;
}

// The position and count are in blocks, but the place in the shared memory is in bytes.
u32 LoopbackImageDevice::readShared(u64 lba, u32 n, u32 byteOffset) {
    u8* p = sharedAt(byteOffset, n);
    return p ? read(lba, n, p) : 0;
}

u32 LoopbackImageDevice::writeShared(u64 lba, u32 n, u32 byteOffset) {
    u8* p = sharedAt(byteOffset, n);
    return p ? write(lba, n, p) : 0;
}

u32 LoopbackImageDevice::read(u64 lba, u32 n, void* buffer) {
    if (!buffer || n == 0) return 0;
    return readBlocks(lba, n, static_cast<u8*>(buffer));
}

u32 LoopbackImageDevice::write(u64 lba, u32 n, const void* buffer) {
    if (!buffer || n == 0 || !writable) return 0;
    return writeBlocks(lba, n, static_cast<const u8*>(buffer));
}

namespace {

// The device over the files of any volume.
class FilesLoopbackDevice : public LoopbackImageDevice {
public:
    FilesLoopbackDevice(const Ref<VolumeFiles>& files, const Ref<String>& baseName, u64 segmentBytes, bool writable,
                        u64 blockLimit)
        : LoopbackImageDevice(baseName, segmentBytes, writable, blockLimit), files(files) {}
    ~FilesLoopbackDevice() override {
        closeOpen();
        // Flushed after the open segment is closed, and only where the device could have written.
        if (writable) files->flush();
    }

protected:
    void closeOpen() {
        if (handle) files->close(handle);
        handle = 0;
        openSegment = ALL_ONES64;
    }

    // A read-only device creates no files on the volume it reads.
    bool openSeg(u64 s, bool forWrite) {
        // The handle is reused by segment number alone; forWrite counts only when the file is
        // really opened.
        if (handle && s == openSegment) return true;
        closeOpen();
        handle = files->open(segmentPath(s), VolumeFiles::KIND_FILE, forWrite);
        if (handle) openSegment = s;
        return handle != 0;
    }

    // The blocks of one call: within the segment, the limit and one transfer.
    u64 pieceEnd(u64 pos, u64 last) const {
        // Needs pos below both last and blockLimit, or the unsigned differences wrap. With
        // 100-block segments and no nearer limit, a request for blocks 250 to 419 is cut at 300
        // and 400: the first piece has off 50 and takes the 50 blocks left in its segment.
        u64 off = pos % segmentBlocks;
        return pos + std::min({last - pos, segmentBlocks - off, blockLimit - pos, MAX_PIECE_BLOCKS});
    }

    u32 readBlocks(u64 lba, u32 n, u8* buffer) override {
        std::lock_guard<std::mutex> g(io);
        u64 pos = lba;
        for (; pos < lba + n && pos < blockLimit;) {
            u64 end = pieceEnd(pos, lba + n);
            u8* p = buffer + (pos - lba) * BLOCK;
            u64 from = (pos % segmentBlocks) * BLOCK;
            u32 bytes = u32((end - pos) * BLOCK), got = 0;
            // Opened in the device's own mode, not just for reading, because a later write to this
            // segment may reuse the handle.
            if (openSeg(pos / segmentBlocks, writable)) {
                // bounded: each round reads something or ends
                while (got < bytes) {
                    u32 r = files->read(handle, from + got, bytes - got, p + got);
                    if (r == 0) break;
                    got += r;
                }
            }
            // what the file does not hold reads as zeros, never as stale memory
            std::memset(p + got, 0, bytes - got);
            pos = end;
        }
        // Blocks at or past the limit read as zeros too; when the loop reached the request's end,
        // the length here is zero.
        std::memset(buffer + (pos - lba) * BLOCK, 0, (lba + n - pos) * BLOCK);
        return n;
    }

    // The open segment, made with its folders where it is missing.
    bool segmentForWrite(u64 s) {
        // Folders and file are made only after a plain open has failed, so an existing segment
        // costs one attempt.
        if (openSeg(s, true)) return true;
        Ref<String> path = segmentPath(s);
        createFolders(files, path);
        createLeaf(files, path, VolumeFiles::KIND_FILE);
        return openSeg(s, true);
    }

    u32 writeBlocks(u64 lba, u32 n, const u8* buffer) override {
        std::lock_guard<std::mutex> g(io);
        for (u64 pos = lba; pos < lba + n;) {
            // Blocks from the limit on are dropped but counted as written, so the caller sees a
            // full transfer.
            if (pos >= blockLimit) return n;
            if (!segmentForWrite(pos / segmentBlocks)) {
                // The listener's answer is not used here: a segment that cannot be opened ends the
                // write with the blocks done so far.
                report(s32(0x80001004));
                return u32(pos - lba);
            }
            u64 end = pieceEnd(pos, lba + n);
            u64 from = (pos % segmentBlocks) * BLOCK;
            // blocks skipped before this one hold zeros
            if (files->size(handle) < from && files->setSize(handle, from) < from) return u32(pos - lba);
            // Only whole blocks count. If the write stops after two and a half blocks, k is 2 and
            // the next round writes the third again from its start.
            u64 k = files->write(handle, from, u32((end - pos) * BLOCK), buffer + (pos - lba) * BLOCK) / BLOCK;
            if (k > 0) {
                pos += k;
                continue;
            }
            // No whole block went out. The listener decides: yes sends it code 0 and tries the
            // same piece again, for as long as it agrees; no returns the count so far.
            if (!report(s32(0x1000))) return u32(pos - lba);
            report(0);
        }
        return n;
    }

private:
    Ref<VolumeFiles> files;
    u32 handle = 0;
    std::mutex io;
};

// The minimum of one block keeps segmentBlocks, which is rounded down, from being zero; the
// segment arithmetic divides by it.
bool usableName(const Ref<String>& baseName, u64 segmentBytes) {
    return baseName && !baseName->isEmpty() && segmentBytes >= LoopbackImageDevice::BLOCK;
}

}  // namespace

Ref<LoopbackImageDevice> createLoopbackDevice(const Ref<VolumeFiles>& files, const Ref<String>& baseName,
                                              u64 segmentBytes, bool writable, u64 blockLimit) {
    if (!files || !usableName(baseName, segmentBytes)) return nullptr;
    return Ref<LoopbackImageDevice>(new FilesLoopbackDevice(files, baseName, segmentBytes, writable, blockLimit));
}

Ref<LoopbackImageDevice> createLoopbackDevice(const Ref<BlockDev>& volume, const Ref<String>& baseName,
                                              u64 segmentBytes, bool writable) {
    if (!volume || !usableName(baseName, segmentBytes)) return nullptr;
    // A mount that yields null becomes a null device through the other overload's check. The
    // all-ones limit leaves the device's length unbounded.
    return createLoopbackDevice(VolumeFiles::mount(volume, writable), baseName, segmentBytes, writable, ALL_ONES64);
}
