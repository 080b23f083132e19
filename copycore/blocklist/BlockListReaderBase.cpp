/*
 * Reads areas of a device ahead of the writer that consumes them. The memory is split into two
 * buffers that circulate: readAhead takes one from freeList, fills it and appends it to ready, and
 * next gives the front one back and waits for another. The semaphore freeBuffers holds the thread
 * back when both are in use, filled holds the writer back when none is ready, and the monitor
 * guards the two lists. The first call of next starts the thread, and currentEntry is meant to be
 * used after next returned true.
 */
#include "BlockListReaderBase.h"
#include "platform/system/Mem.h"

BlockListReaderBase::BlockListReaderBase(const Ref<BlockDev>& device, const Ref<AreaEnumerator>& areas, u64 blockOffset,
                                         const Ref<PMem>& memory, u32 readErrorMode,
                                         const Ref<BlockListProgress>& progress)
    : blockSize(device ? device->blockSize() : 0),
      progress(progress),
      device(device),
      areas(areas),
      blockOffset(blockOffset),
      memory(memory),
      readErrorMode(readErrorMode),
      monitor(Mon::create()),
      filled(Sem::create(0)),
      freeBuffers(Sem::create(2)),
      readTarget(MemOutStream::create()) {
    // Without these blocksPerBuffer stays 0, so usable is false and next never starts a thread.
    if (!device || !areas || !memory || blockSize == 0) return;
    u64 per = memory->size() / blockSize / 2;
    // The cap keeps a buffer's size in bytes within 32 bits. With 1 MiB of memory and blocks of
    // 4096, each buffer has 128 blocks and the second starts at offset 524288.
    blocksPerBuffer = per > 0xFFFFFFFFull / blockSize ? 0xFFFFFFFFu / blockSize : u32(per);
    for (u32 i = 0; i < 2 && blocksPerBuffer; ++i) {
        BufferEntry e;
        e.offset = i * blockSize * blocksPerBuffer;
        e.data = memory->data() + e.offset;
        freeList.push_back(e);
    }
}

BlockListReaderBase::~BlockListReaderBase() { stopReader(); }

void BlockListReaderBase::stopReader() {
    if (!thread) return;
    // The thread may be waiting for a free buffer, so the post wakes it; cancelling first lets it
    // see the request as soon as it wakes.
    thread->cancel();
    freeBuffers->post();
    thread->join();
    thread = nullptr;
}

UnreadableList BlockListReaderBase::unreadableAreas() {
    MonLock g(monitor);
    return unreadable;
}

u32 BlockListReaderBase::read(void* dst, u32 n) {
    readTarget->reset(dst, n);
    return fill(readTarget);
}

BufferEntry BlockListReaderBase::currentEntry() {
    MonLock g(monitor);
    // The entry stays at the front until the next call of next, so its buffer is not refilled
    // while the writer uses it.
    return ready.empty() ? BufferEntry() : ready.front();
}

bool BlockListReaderBase::next() {
    if (!usable()) return false;
    if (!thread) {
        // the destructor joins the thread, so it may use this object as it stands
        BlockListReaderBase* self = this;
        thread = Thd::create([self] { self->readAhead(); }, 8, 0x10000);
        if (!thread) return false;
    } else {
        monitor->enter();
        // The closing entry is never removed, so further calls return false here instead of
        // waiting for a thread that has ended.
        if (ready.empty() || ready.front().last) {
            monitor->exit();
            return false;
        }
        freeList.push_back(ready.front());
        ready.pop_front();
        freeBuffers->post();
        monitor->exit();
    }
    // The wait is outside the monitor, which the thread needs in order to append its entry.
    filled->wait();
    MonLock g(monitor);
    return !ready.empty() && !ready.front().last;
}

// Keeps the list sorted and its ranges apart. With 10-19 and 26-30 present, adding 20-25 first
// extends 10-19 to 10-25, then absorbs 26-30, leaving 10-30.
void BlockListReaderBase::addUnreadable(u64 first, u64 last) {
    MonLock g(monitor);
    UnreadableRange r{first, last, 0};
    size_t i = 0;
    while (i < unreadable.size() && unreadable[i].first < r.first) ++i;
    // joins a neighbour it overlaps or touches
    if (i > 0 && unreadable[i - 1].tag == r.tag && unreadable[i - 1].last + 1 >= r.first) {
        --i;
        if (r.last > unreadable[i].last) unreadable[i].last = r.last;
    } else {
        unreadable.insert(unreadable.begin() + i, r);
    }
    while (i + 1 < unreadable.size() && unreadable[i + 1].tag == unreadable[i].tag &&
           unreadable[i].last + 1 >= unreadable[i + 1].first) {
        if (unreadable[i + 1].last > unreadable[i].last) unreadable[i].last = unreadable[i + 1].last;
        unreadable.erase(unreadable.begin() + i + 1);
    }
}

u32 BlockListReaderBase::readRange(u64 start, u32 count, u32 bufferOffset) {
    u64 position = memory->baseOffset() + bufferOffset;
    u32 r = position <= 0xFFFFFFFFull ? device->readShared(start + blockOffset, count, u32(position)) : 0;
    if (r > count) r = count;
    if (r >= count) return r;
    // Halving isolates the bad blocks: if only block 5 of 0-7 is unreadable, the splits end at
    // that single block, it is zeroed, and 7 is returned.
    if (readErrorMode == 0 && count > 1) {
        u32 half = count / 2;
        return readRange(start + half, count - half, bufferOffset + blockSize * half) +
               readRange(start, half, bufferOffset);
    }
    if (readErrorMode == 1) {
        // The list holds device block numbers, with blockOffset added, while an entry's first
        // leaves it out.
        addUnreadable(start + blockOffset, start + blockOffset + count - 1);
        return r;
    }
    // a single block that cannot be read is stored as zeros
    Mem::zero(memory->data() + bufferOffset, blockSize);
    return r;
}

void BlockListReaderBase::readAhead() {
    {
        MonLock g(monitor);
        current = BlockArea::none();
        nRead = nUnreadable = highest = 0;
        ready.clear();
    }
    u64 prevStart = ALL_ONES64;
    for (;;) {
        if (Thd::currentCancelled()) return;
        freeBuffers->wait();
        if (Thd::currentCancelled()) return;
        BufferEntry entry;
        {
            MonLock g(monitor);
            if (freeList.empty()) continue;
            entry = freeList.back();
            freeList.pop_back();
        }
        u64 candidate = prevStart + blocksPerBuffer;
        // Steps through an area one buffer at a time; the last test catches a sum that wrapped
        // around. With 128 blocks per buffer, area 100-299 gives 128 blocks from 100 and 72 from
        // 228, and then 356 lies past its end.
        if (current.isNone() || prevStart == ALL_ONES64 || candidate > current.last || candidate < prevStart) {
            BlockArea a;
            bool got = areas->next(&a);
            // an area that runs backwards is no area
            while (got && a.last < a.first) got = areas->next(&a);
            if (!got) {
                MonLock g(monitor);
                current = BlockArea::none();
                // The end is an entry of its own without blocks, so the last data entry is handed
                // over like the others.
                entry.last = 1;
                ready.push_back(entry);
                filled->post();
                return;
            }
            {
                MonLock g(monitor);
                current = a;
            }
            candidate = a.first;
        }
        u64 left = current.last - candidate + 1;
        u32 count = left < blocksPerBuffer ? u32(left) : blocksPerBuffer;
        u32 got = readRange(candidate, count, entry.offset);
        nRead += got;
        nUnreadable += count - got;
        // block by block, an unreadable block is kept in the run as zeros
        u32 stored = readErrorMode == 0 ? count : got;
        if (stored && candidate + stored - 1 > highest) highest = candidate + stored - 1;
        // An entry can go out with 0 blocks if nothing was read, and next still returns true for
        // it.
        entry.first = candidate;
        entry.blocks = stored;
        entry.last = 0;
        {
            MonLock g(monitor);
            ready.push_back(entry);
        }
        filled->post();
        prevStart = candidate;
    }
}
