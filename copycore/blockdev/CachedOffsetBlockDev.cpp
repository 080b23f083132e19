/*
 * Keeps one contiguous run of blocks in transfer memory and moves it to and from the device in
 * single shared-buffer transfers. A read outside the run flushes it, then refills it from the
 * asked block on; a write grows the run or restarts it, and just marks it dirty. read, write and
 * flush share windowStart, windowCount and dirty, so dirty blocks must go out before the window is
 * replaced. Window numbers are relative to offset, which is added when the device is called.
 */
#include "CachedOffsetBlockDev.h"
#include "platform/system/Mem.h"

Ref<CachedOffsetBlockDev> createCachedOffsetBlockDev(const Ref<BlockDev>& device, bool writable, const Ref<PMem>& cache,
                                                     u64 offset) {
    if (!device || !cache) return nullptr;
    u32 bsize = device->blockSize();
    if (bsize == 0) return nullptr;
    Ref<PMem> cacheRef = cache;
    Ref<PMem> base = cacheRef->baseMemory();
    if (cacheRef->baseOffset() > 0xFFFFFFFFull) return nullptr;
    Ref<CachedOffsetBlockDev> d(new CachedOffsetBlockDev(device));
    d->writable = writable ? 1 : 0;
    d->offset = offset == ALL_ONES64 ? 0 : offset;
    d->cache = cache;
    d->bsize = bsize;
    // Whole blocks count: 8192 bytes at 512 give 16, while 100 bytes give 0, with which write
    // refuses and read returns 0.
    u64 blocks = cacheRef->size() / bsize;
    d->cap = blocks > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(blocks);
    d->cacheByteOffset = u32(cacheRef->baseOffset());
    // The device gets the whole memory block, not the window, because cacheByteOffset counts from
    // its start.
    device->attachSharedBuffer(base);
    return d;
}

CachedOffsetBlockDev::~CachedOffsetBlockDev() {
    // Must come before the detach: the write-back reads from the buffer attached to the device.
    flush();
    inner->attachSharedBuffer(nullptr);
}

u64 CachedOffsetBlockDev::blockCount() {
    u64 n = inner->blockCount();
    return n > offset ? n - offset : 0;
}

bool CachedOffsetBlockDev::flush() {
    if (!dirty || !writable) return true;
    if (windowStart > ALL_ONES64 - offset) return false;
    u32 done = inner->writeShared(offset + windowStart, windowCount, cacheByteOffset);
    if (done != windowCount) return false;
    dirty = 0;
    return true;
}

u32 CachedOffsetBlockDev::read(u64 lba, u32 n, void* buffer) {
    if (lba + n <= lba || !buffer) return 0;
    u8* out = static_cast<u8*>(buffer);
    u8* mem = cache->data();
    u32 done = 0;
    while (done < n) {
        u64 b = lba + done;
        if (b < windowStart || b - windowStart >= windowCount) {
            // The refill overwrites the cache, so dirty blocks go out first; on failure they stay,
            // and the caller gets the count served so far.
            if (!flush()) return done;
            if (b > ALL_ONES64 - offset) return done;
            windowCount = inner->readShared(offset + b, cap, cacheByteOffset);
            windowStart = b;
            if (windowCount > cap) windowCount = 0;  // a device that claims more than asked
            if (windowCount == 0) return done;
        }
        // The run of asked blocks that the window holds, in one copy.
        u64 at = b - windowStart;
        u64 run = windowCount - at;
        if (run > n - done) run = n - done;
        Mem::copy(mem + at * bsize, out + u64(done) * bsize, run * bsize);
        done += u32(run);
    }
    return done;
}

u32 CachedOffsetBlockDev::write(u64 lba, u32 n, const void* buffer) {
    if (!writable || lba + n <= lba || !buffer || cap == 0) return 0;
    const u8* in = static_cast<const u8*>(buffer);
    u8* mem = cache->data();
    u32 i = 0;
    while (i < n) {
        u64 b = lba + i;
        // A block right behind the window extends it unless the cache is full: with cap 4 and
        // blocks 0 to 3 held, block 4 flushes them and starts a window at 4.
        if (b < windowStart || b > windowStart + windowCount || b - windowStart >= cap) {
            if (!flush()) return i;
            windowCount = 0;
            windowStart = b;
        }
        // As many blocks as fit from b on, in one copy; the window grows to cover them.
        u64 at = b - windowStart;
        u64 run = cap - at;
        if (run > n - i) run = n - i;
        Mem::copy(in + u64(i) * bsize, mem + at * bsize, run * bsize);
        if (at + run > windowCount) windowCount = u32(at + run);
        dirty = 1;
        i += u32(run);
    }
    return n;
}

// The device's shared buffer is the cache, so this transfer uses a pointer into the caller's
// attached buffer instead.
u32 CachedOffsetBlockDev::readShared(u64 lba, u32 n, u32 byteOffset) {
    if (!attached || lba > ALL_ONES64 - offset) return 0;
    u64 bytes = u64(n) * bsize;
    // The offset is compared first, so that the subtraction after it can't wrap.
    if (u64(byteOffset) > attached->size() || bytes > attached->size() - byteOffset) return 0;
    return inner->read(offset + lba, n, attached->data() + byteOffset);
}

u32 CachedOffsetBlockDev::writeShared(u64 lba, u32 n, u32 byteOffset) {
    if (!writable || !attached || lba > ALL_ONES64 - offset) return 0;
    u64 bytes = u64(n) * bsize;
    if (u64(byteOffset) > attached->size() || bytes > attached->size() - byteOffset) return 0;
    return inner->write(offset + lba, n, attached->data() + byteOffset);
}
