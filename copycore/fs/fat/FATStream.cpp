#include "FATStream.h"
#include "platform/system/Mem.h"

u32 mapTotal(const RunList& map) { return map.empty() ? 0 : map.back().fileOffset + map.back().length; }

size_t findRun(const RunList& map, u32 clusterIndex) {
    if (map.empty()) return 0;
    // The last run whose fileOffset is at or below the index.
    size_t lo = 0, hi = map.size();
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if (map[mid].fileOffset <= clusterIndex) lo = mid;
        else hi = mid;
    }
    const ClusterRun& r = map[lo];
    if (r.fileOffset > clusterIndex || u64(clusterIndex) > u64(r.fileOffset) + r.length) return map.size();
    return lo;
}

size_t splitAt(RunList& map, u32 clusterIndex) {
    size_t i = findRun(map, clusterIndex);
    if (i == map.size()) return i;
    ClusterRun& r = map[i];
    if (r.fileOffset >= clusterIndex) return i;
    u32 head = clusterIndex - r.fileOffset;
    ClusterRun rest{r.firstCluster + head, clusterIndex, r.length - head};
    r.length = head;
    map.insert(map.begin() + i + 1, rest);
    return i + 1;
}

u32 appendRuns(RunList& map, const RunList& runs) {
    for (const ClusterRun& r : runs) {
        if (r.length == 0) continue;
        if (!map.empty() && map.back().firstCluster + map.back().length == r.firstCluster) {
            map.back().length += r.length;
        } else {
            map.push_back(ClusterRun{r.firstCluster, mapTotal(map), r.length});
        }
    }
    return mapTotal(map);
}

Ref<FATStream> FATStream::create(const Ref<FATFileSystem>& vol, const Ref<FATDirEntry>& entry, bool readOnly) {
    if (!vol || !entry) return nullptr;
    Ref<FATStream> s(new FATStream());
    s->volume = vol;
    s->entry = entry;
    s->readOnly = readOnly ? 1 : 0;
    s->fileSize = entry->fileSize();
    appendRuns(s->map, vol->followChain(entry->firstCluster()));
    u64 allocated = u64(mapTotal(s->map)) * vol->clusterSize();
    if (s->fileSize == 0 && entry->isDirectory()) s->fileSize = allocated > 0x7FFFFFFF ? 0x7FFFFFFF : u32(allocated);
    return s;
}

Ref<FATStream> FATStream::create(const Ref<FATFileSystem>& vol, const RunList& runs) {
    if (!vol) return nullptr;
    Ref<FATStream> s(new FATStream());
    s->volume = vol;
    appendRuns(s->map, runs);
    u64 allocated = u64(mapTotal(s->map)) * vol->clusterSize();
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
        u64 p = u64(position) + u64(delta);
        position = p < fileSize ? u32(p) : fileSize;
    }
}

u32 FATStream::transfer(u8* dst, const u8* src, u32 n, const Ref<FATFileSystem>& vol) {
    if (map.empty()) return 0;
    u32 cs = vol->clusterSize();
    size_t ri = findRun(map, position / cs);
    if (ri == map.size()) return 0;
    u32 k = position / cs - map[ri].fileOffset;
    u32 within = position % cs;
    if (k >= map[ri].length) {
        // At a run's end: the next run begins here.
        if (++ri == map.size()) return 0;
        k = 0;
    }
    u32 done = 0;
    while (n > 0 && position < fileSize) {
        u32 chunk = cs - within;
        if (chunk > n) chunk = n;
        if (chunk > fileSize - position) chunk = fileSize - position;
        u32 cluster = map[ri].firstCluster + k;
        u32 got = dst ? vol->readCluster(dst + done, cluster, within, chunk)
                      : vol->writeCluster(src + done, cluster, within, chunk);
        if (got < chunk) break;
        within += got;
        done += got;
        position += got;
        n -= got;
        if (within >= cs) {
            within -= cs;
            if (++k >= map[ri].length) {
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
    u32 newEnd = end > 0x7FFFFFFF ? 0x7FFFFFFF : u32(end);
    if (newEnd < position) return 0;
    if (newEnd > fileSize) {
        u32 cs = vol->clusterSize();
        u32 need = u32((u64(newEnd) + cs - 1) / cs);
        u32 total = mapTotal(map);
        if (total < need) {
            u32 previous = map.empty() ? 0 : map.back().firstCluster + map.back().length - 1;
            RunList runs = vol->allocateClusters(need - total, previous);
            if (runs.empty()) return 0;
            appendRuns(map, runs);
            if (entry && entry->firstCluster() == 0) entry->setFirstCluster(map[0].firstCluster);
        }
    }
    // The size grows only with the bytes the device took.
    u32 oldSize = fileSize;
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
    u32 keep = u32((u64(position) + cs - 1) / cs);
    size_t cut = splitAt(map, keep);
    if (cut == map.size()) return;
    RunList removed(map.begin() + cut, map.end());
    map.erase(map.begin() + cut, map.end());
    u32 newLast = map.empty() ? 0 : map.back().firstCluster + map.back().length - 1;
    vol->freeRuns(removed, newLast);
    fileSize = position;
    if (entry) {
        entry->setFileSize(position);
        entry->setFirstCluster(map.empty() ? 0 : map[0].firstCluster);
    }
}

void FATStream::setAttribute(const Ref<String>& name, const Ref<String>& value) {
    if (!entry || !name) return;
    bool on = value && value->equals("true");
    if (name->equals("system")) entry->setAttribute(0, on);
    else if (name->equals("hidden")) entry->setAttribute(1, on);
    else if (name->equals("readonly")) entry->setAttribute(2, on);
}
