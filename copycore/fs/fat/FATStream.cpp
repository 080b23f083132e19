/*
 * Turns byte positions in a file into clusters on a FAT volume, and grows or cuts the file's
 * chain. The map helpers keep runs and starts parallel, so a cluster index is found by binary
 * search instead of a walk along the chain. Reads and writes both go through transfer, which
 * begins at position and advances it. A changed size stays in the stream until the first write to
 * an empty file, a truncate or the destructor passes it to the directory entry.
 */
#include "FATStream.h"
#include "platform/system/Mem.h"

// An index equal to the map's total still yields the last run; only a larger one yields the map's
// size. With runs of 4 and 2 clusters, 5 and 6 give run 1, and 7 gives 2. transfer and splitAt
// both handle that end position.
size_t findRun(const ExtentMap& map, u32 clusterIndex) {
    if (map.runs.empty()) return 0;
    // The last run that starts at or below the index.
    size_t lo = 0, hi = map.size();
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if (map.starts[mid] <= clusterIndex) lo = mid;
        else hi = mid;
    }
    u32 start = map.starts[lo];
    if (start > clusterIndex || u64(clusterIndex) > u64(start) + map.runs[lo].length) return map.size();
    return lo;
}

// Splitting a run of 6 clusters at index 4 leaves 4 and inserts a run of 2 that starts at 4. At
// the map's very end the inserted run is empty, which lets truncate go on and update the size when
// no whole cluster is dropped.
size_t splitAt(ExtentMap& map, u32 clusterIndex) {
    size_t i = findRun(map, clusterIndex);
    if (i == map.size()) return i;
    u32 start = map.starts[i];
    if (start >= clusterIndex) return i;
    u32 head = clusterIndex - start;
    ClusterRun& r = map.runs[i];
    // The tail is taken while r still has its full length. After the insert, r may no longer be
    // valid, because the vector can move its storage.
    ClusterRun rest = r.part(head, r.length - head);
    r.length = head;
    map.runs.insert(map.runs.begin() + i + 1, rest);
    map.starts.insert(map.starts.begin() + i + 1, clusterIndex);
    return i + 1;
}

u32 appendRuns(ExtentMap& map, const RunList& runs) {
    for (const ClusterRun& r : runs) {
        if (r.length == 0) continue;
        if (!map.runs.empty() && map.runs.back().end() == r.lcn) {
            map.runs.back().length += r.length;
        } else {
            // Must come before the push: total() pairs the last run with the last start, and the
            // two differ until both vectors have grown.
            u32 start = map.total();
            map.runs.push_back(r);
            map.starts.push_back(start);
        }
    }
    return map.total();
}

RunList cutFrom(ExtentMap& map, size_t index) {
    RunList removed(map.runs.begin() + index, map.runs.end());
    map.runs.erase(map.runs.begin() + index, map.runs.end());
    map.starts.erase(map.starts.begin() + index, map.starts.end());
    return removed;
}

Ref<FATStream> FATStream::create(const Ref<FATFileSystem>& vol, const Ref<FATDirEntry>& entry, bool readOnly) {
    if (!vol || !entry) return nullptr;
    Ref<FATStream> s(new FATStream());
    s->volume = vol;
    s->entry = entry;
    s->readOnly = readOnly ? 1 : 0;
    s->fileSize = entry->fileSize();
    appendRuns(s->map, vol->followChain(entry->firstCluster()));
    u64 allocated = u64(s->map.total()) * vol->clusterSize();
    // FAT directory entries record a size of 0 for directories, so the size comes from the length
    // of the chain.
    if (s->fileSize == 0 && entry->isDirectory()) s->fileSize = allocated > 0x7FFFFFFF ? 0x7FFFFFFF : u32(allocated);
    return s;
}

// Without an entry the stream is writable, spans all its allocated clusters and has no place to
// store a new size.
Ref<FATStream> FATStream::create(const Ref<FATFileSystem>& vol, const RunList& runs) {
    if (!vol) return nullptr;
    Ref<FATStream> s(new FATStream());
    s->volume = vol;
    appendRuns(s->map, runs);
    u64 allocated = u64(s->map.total()) * vol->clusterSize();
    s->fileSize = allocated > 0x7FFFFFFF ? 0x7FFFFFFF : u32(allocated);
    return s;
}

FATStream::~FATStream() {
    if (entry && !readOnly && volume.get()) entry->setFileSize(fileSize);
}

void FATStream::seek(u64 offset, bool relative) {
    if (!relative) {
        if (s64(offset) < 0) return;
        u32 low = u32(offset);
        position = low < fileSize ? low : fileSize;
        return;
    }
    s64 delta = s64(offset);
    if (delta <= 0) {
        // Backwards stops at the start of the file.
        u64 back = u64(-delta);
        position = back > position ? 0 : u32(position - back);
    } else {
        // The sum is made in 64 bits, so a large forward step is held at the file's end instead of
        // wrapping.
        u64 p = u64(position) + u64(delta);
        position = p < fileSize ? u32(p) : fileSize;
    }
}

// A non-null dst selects reading, otherwise src is written. With 4096-byte clusters, 5000 bytes at
// position 5000 start 904 bytes into cluster index 1 and move as chunks of 3192 and 1808.
u32 FATStream::transfer(u8* dst, const u8* src, u32 n, const Ref<FATFileSystem>& vol) {
    if (map.runs.empty()) return 0;
    u32 cs = vol->clusterSize();
    size_t ri = findRun(map, position / cs);
    if (ri == map.size()) return 0;
    u32 k = position / cs - map.starts[ri];
    u32 within = position % cs;
    if (k >= map.runs[ri].length) {
        // At a run's end: the next run begins here.
        if (++ri == map.size()) return 0;
        k = 0;
    }
    u32 done = 0;
    while (n > 0 && position < fileSize) {
        u32 chunk = cs - within;
        if (chunk > n) chunk = n;
        if (chunk > fileSize - position) chunk = fileSize - position;
        u32 cluster = u32(map.runs[ri].lcn) + k;
        u32 got = dst ? vol->readCluster(dst + done, cluster, within, chunk)
                      : vol->writeCluster(src + done, cluster, within, chunk);
        // A short chunk ends the loop before the counters move, so done and position cover
        // complete chunks only.
        if (got < chunk) break;
        within += got;
        done += got;
        position += got;
        n -= got;
        if (within >= cs) {
            within -= cs;
            if (++k >= map.runs[ri].length) {
                k = 0;
                if (++ri == map.size()) break;
            }
        }
    }
    return done;
}

u32 FATStream::read(void* dst, u32 n) {
    Ref<FATFileSystem> vol = volume.get();
    if (!vol || !dst) return 0;
    return transfer(static_cast<u8*>(dst), nullptr, n, vol);
}

u32 FATStream::write(const void* src, u32 n) {
    Ref<FATFileSystem> vol = volume.get();
    if (readOnly || !vol || !src) return 0;
    u64 end = u64(position) + n;
    // A write that would pass this limit is shortened, since transfer below gets newEnd - position
    // and not n.
    u32 newEnd = end > 0x7FFFFFFF ? 0x7FFFFFFF : u32(end);
    if (newEnd < position) return 0;
    if (newEnd > fileSize) {
        u32 cs = vol->clusterSize();
        // Rounds up to whole clusters: an end at 10000 with 4096-byte clusters needs 3, so a file
        // that owns 1 asks for 2 more.
        u32 need = u32((u64(newEnd) + cs - 1) / cs);
        u32 total = map.total();
        if (total < need) {
            u32 previous = map.runs.empty() ? 0 : u32(map.runs.back().end() - 1);
            RunList runs = vol->allocateClusters(need - total, previous);
            if (runs.empty()) return 0;
            appendRuns(map, runs);
            if (entry && entry->firstCluster() == 0) entry->setFirstCluster(u32(map.runs[0].lcn));
        }
    }
    // The size grows only with the bytes the device took.
    u32 oldSize = fileSize;
    // Raised before the transfer, which stops at fileSize. Afterwards it is set from the position
    // reached, so a failed write of 50 bytes at 80 in a 100-byte file leaves the size at 100.
    if (newEnd > fileSize) fileSize = newEnd;
    u32 done = transfer(nullptr, static_cast<const u8*>(src), newEnd - position, vol);
    fileSize = position > oldSize ? position : oldSize;
    // The entry learns the size at the first write and at the end.
    if (entry && oldSize == 0 && fileSize != 0) entry->setFileSize(fileSize);
    return done;
}

void FATStream::truncate() {
    Ref<FATFileSystem> vol = volume.get();
    if (!vol || readOnly) return;
    u32 cs = vol->clusterSize();
    // The cluster that holds the last kept byte stays: position 5000 with 4096-byte clusters keeps
    // 2, and position 0 keeps none.
    u32 keep = u32((u64(position) + cs - 1) / cs);
    size_t cut = splitAt(map, keep);
    if (cut == map.size()) return;
    RunList removed = cutFrom(map, cut);
    // Read after the cut, so it names the last cluster that stays in the chain, or 0 when the file
    // is now empty.
    u32 newLast = map.runs.empty() ? 0 : u32(map.runs.back().end() - 1);
    vol->freeRuns(removed, newLast);
    fileSize = position;
    if (entry) {
        entry->setFileSize(position);
        entry->setFirstCluster(map.runs.empty() ? 0 : u32(map.runs[0].lcn));
    }
}

void FATStream::setAttribute(const Ref<String>& name, const Ref<String>& value) {
    if (!entry || !name) return;
    // A null value, or one other than "true", clears the attribute.
    bool on = value && value->equals("true");
    if (name->equals("system")) entry->setAttribute(0, on);
    else if (name->equals("hidden")) entry->setAttribute(1, on);
    else if (name->equals("readonly")) entry->setAttribute(2, on);
}
