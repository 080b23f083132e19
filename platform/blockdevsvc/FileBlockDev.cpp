#include "FileBlockDev.h"
#include <algorithm>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "../system/DirectTransfer.h"
#include "../system/Mem.h"
#include "FileLocks.h"

namespace {
// Writable devices alive in this process, for dropAllCaches.
std::mutex liveLock;
std::set<FileBlockDev*> liveWritable;
}

Ref<FileBlockDev> FileBlockDev::create(const std::string& path, bool writable) {
    // Never blocks: a FIFO or a terminal named as a drive is refused at once.
    int fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    Ref<FileBlockDev> d(new FileBlockDev());
    d->handle = fd;
    // a file system without direct transfers refuses the open (or, later, the transfer)
    d->directHandle = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_DIRECT);
    d->canWrite = writable;
    d->hostPath = path;
    d->blockDevice = S_ISBLK(st.st_mode);
    u64 bytes = u64(st.st_size);
    if (d->blockDevice) {
        int ss = 512;
        if (ioctl(fd, BLKSSZGET, &ss) != 0 || ss < 512 || (ss & (ss - 1))) ss = 512;
        d->bsize = u32(ss);
        if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) bytes = 0;
    }
    d->count = bytes / d->bsize;
    d->directEnd = bytes / DirectTransfer::ALIGN * DirectTransfer::ALIGN;
    // the turns at partial blocks are the file's, whichever device writes it
    d->fileKey = (u64(d->blockDevice ? st.st_rdev : st.st_dev) << 40) ^ u64(st.st_ino);
    // a file that cannot hold one sector is no drive
    if (d->count == 0) return nullptr;
    d->displayName = String::create(path);
    d->ctrl = String::create(d->blockDevice ? "BLOCK" : "FILE");
    d->firmwareText = String::create("");
    d->vendorText = String::create("");
    d->serialText = String::create("");
    if (writable) {
        std::lock_guard<std::mutex> g(liveLock);
        liveWritable.insert(d.get());
    }
    return d;
}

FileBlockDev::~FileBlockDev() {
    if (canWrite) {
        std::lock_guard<std::mutex> g(liveLock);
        liveWritable.erase(this);
    }
    releaseLock();
    if (handle >= 0) close(handle);
    if (directHandle >= 0) close(directHandle);
}

void FileBlockDev::setTexts(const Ref<String>& n, const Ref<String>& c, const Ref<String>& f, const Ref<String>& v,
                            const Ref<String>& s) {
    if (n) displayName = n;
    if (c) ctrl = c;
    if (f) firmwareText = f;
    if (v) vendorText = v;
    if (s) serialText = s;
}

u32 FileBlockDev::identify(void* buffer) {
    // A synthetic IDENTIFY block: the geometry words that callers read (1, 3, 6)
    // and the 28- and 48-bit capacities.
    u8 id[512];
    Mem::zero(id, sizeof id);
    u64 cyl = count / (16 * 63);
    if (cyl > 16383) cyl = 16383;
    if (cyl == 0) cyl = 1;
    putLE16(id + 2, u16(cyl));
    putLE16(id + 6, 16);
    putLE16(id + 12, 63);
    putLE32(id + 120, u32(count > 0x0FFFFFFF ? 0x0FFFFFFF : count));
    putLE64(id + 200, count);
    Mem::copy(id, buffer, sizeof id);
    return 1;
}

u32 FileBlockDev::read(u64 lba, u32 n, void* buffer) {
    if (lba == IDENTIFY_LBA && n == 1) return identify(buffer);
    if (n == 0 || lba >= count) return 0;
    if (u64(n) > count - lba) n = u32(count - lba);
    u64 want = u64(n) * bsize;
    return u32(transfer(static_cast<u8*>(buffer), want, lba * bsize, false) / bsize);
}

u32 FileBlockDev::write(u64 lba, u32 n, const void* buffer) {
    if (!canWrite || n == 0 || lba >= count) return 0;
    if (u64(n) > count - lba) n = u32(count - lba);
    u64 want = u64(n) * bsize;
    // the buffer is only read from: pwrite takes it as const
    return u32(transfer(const_cast<u8*>(static_cast<const u8*>(buffer)), want, lba * bsize, true) / bsize);
}

u64 FileBlockDev::transfer(u8* p, u64 want, u64 offset, bool write) {
    // Nothing written: the cache may serve what the direct handle does not.
    if (!canWrite || directHandle < 0)
        return DirectTransfer::transfer(handle, directHandle, &directRefused, p, want, offset, write);
    // Written: each block through one handle, so that no cached page (a
    // piece written through the cache, its read-modify-write, a stale copy)
    // overwrites or hides a direct write. The direct one takes every whole
    // block of the file, the cached one the file's last partial block, which
    // a direct transfer cannot take, and everything once direct transfers
    // are refused.
    u64 below = offset < directEnd ? std::min(want, directEnd - offset) : 0;
    u64 done = 0;
    if (below && !directRefused.load()) {
        done = write ? DirectTransfer::write(directHandle, fileKey, &directRefused, p, below, offset)
                     : DirectTransfer::read(handle, directHandle, &directRefused, p, below, offset);
        // a failure (a read's failure was retried through the cache already)
        if (done < below && !(write && directRefused.load())) return done;
    }
    return done + DirectTransfer::loop(handle, p + done, want - done, offset + done, write, nullptr);
}

u32 FileBlockDev::readShared(u64 lba, u32 n, u32 byteOffset) { return shared.read(*this, lba, n, byteOffset); }

u32 FileBlockDev::writeShared(u64 lba, u32 n, u32 byteOffset) { return shared.write(*this, lba, n, byteOffset); }

bool FileBlockDev::sync() { return fsync(handle) == 0; }

bool FileBlockDev::takeLock() {
    if (blockDevice) {
        // refused while the drive or one of its partitions is mounted or held
        exclusiveFd = open(hostPath.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        return exclusiveFd >= 0;
    }
    return lockFileRange(handle, canWrite, 0, 0);
}

void FileBlockDev::releaseLock() {
    if (exclusiveFd >= 0) close(exclusiveFd);
    exclusiveFd = -1;
    if (!blockDevice && (flags & FLAG_LOCK)) unlockFileRange(handle, 0, 0);
}

u32 FileBlockDev::setFlags(u32 f) {
    u32 requests = f & (FLAG_REREAD | FLAG_DISMOUNT);
    if (!requests) {
        // a lock of the whole drive, for a drive without volumes to lock
        if ((f & FLAG_LOCK) && !(flags & FLAG_LOCK) && !takeLock()) f &= ~FLAG_LOCK;
        if (!(f & FLAG_LOCK) && (flags & FLAG_LOCK)) releaseLock();
        flags = f;
        return 1;
    }
    if (f & FLAG_REREAD) {
        if (canWrite) sync();
        // The kernel refuses while a partition is in use; the table on the
        // medium is right either way.
        if (blockDevice) ioctl(handle, BLKRRPART);
    }
    return 1;
}

bool FileBlockDev::dropCache(u64 lba, u64 n) {
    if (handle < 0) return false;
    if (canWrite && fdatasync(handle) != 0) return false;
    if (lba >= count) return true;
    if (n > count - lba) n = count - lba;
    // The pages are written back already, so they can all be dropped.
    return posix_fadvise(handle, off_t(lba * bsize), off_t(n * bsize), POSIX_FADV_DONTNEED) == 0;
}

bool FileBlockDev::dropAllCaches() {
    std::lock_guard<std::mutex> g(liveLock);
    bool ok = true;
    for (FileBlockDev* d : liveWritable) ok = d->dropCache(0, d->count) && ok;
    return ok;
}
