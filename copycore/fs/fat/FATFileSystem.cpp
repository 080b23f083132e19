/*
 * Mounts a FAT volume from its boot sector and does the table and cluster work that the FAT types
 * share. The boot sector's cluster count picks the type-specific subclass, and the base
 * constructor then works out the layout, setting mounted only after its last check. Table entries
 * pass through one block cache per FAT copy, while file data and directory sectors share a single
 * sector window. Changes can wait in both until sync or releaseCaches flushes them. Chains are
 * read, extended and cut as lists of cluster runs under the monitor.
 */
#include "FATFileSystem.h"
#include "FATDir.h"
#include "FATOpenFiles.h"
#include "FATStream.h"
#include "FATVariants.h"
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"
#include "platform/ondisk/FATBootSector.h"
#include "platform/ondisk/FATDirectoryEntry.h"

namespace {
void logCount(const char* label, u32 value) { logAt(LOG_ERROR)->str(label).str(" = ").hex().num(value).dec().endl(); }
}

bool FATFileSystem::probe(const u8* data, u32 bytes, FSProbeInfo* out) {
    if (!data || bytes < FATBootSector::MIN_BYTES) return false;
    FATBootSector b = FATBootSector::fromBytes(data);
    if (!b.plausible()) return false;
    u64 total = b.totalSectors();
    // FAT32's FAT size is left out: the type is judged as the FAT12/FAT16 fields give it.
    u64 overhead = b.rootDirSectors() + u64(b.fatCount) * b.fatSize16 + b.reservedSectors;
    if (total < overhead) return false;  // no room for the data region: not a FAT boot sector
    u64 clusters = (total - overhead) / b.sectorsPerCluster;
    // The cluster count alone decides the type, with limits of 4085 and 65525. For example, 2880
    // sectors less 33 of overhead at one sector per cluster leave 2847 clusters, so FAT12.
    s32 type = clusters < 0xFF5 ? FS_FAT12 : clusters < 0xFFF5 ? FS_FAT16 : FS_FAT32;
    if (out) {
        // FAT32 has a longer parameter block, so its label and serial lie further into the sector.
        u32 labelAt = FATBootSector::labelAt(type == FS_FAT32);
        u32 serialAt = FATBootSector::serialAt(type == FS_FAT32);
        out->fsType = type;
        out->totalBlocks = total;
        out->freeBlocks = 0;
        out->blockSize = b.bytesPerSector;
        out->label = String::create(reinterpret_cast<const char*>(data + labelAt), 11);
        out->serial.assign(data + serialAt, data + serialAt + 4);
    }
    return true;
}

// Gives -1 also when the block size is zero or the block can't be read, so checkMount treats these
// like a volume that isn't FAT.
s32 readBootType(const Ref<BlockDev>& volume) {
    u32 bs = volume->blockSize();
    if (bs == 0) return -1;
    std::vector<u8> block(bs);
    if (volume->read(0, 1, block.data()) != 1) {
        logAt(LOG_ERROR)->str("Couldn't read boot block").endl();
        return -1;
    }
    FSProbeInfo info;
    if (!FATFileSystem::probe(block.data(), bs, &info)) return -1;
    return info.fsType;
}

Ref<FATFileSystem> FATFileSystem::checkMount(const Ref<BlockDev>& volume) {
    if (!volume) return nullptr;
    Ref<FATFileSystem> fs;
    switch (readBootType(volume)) {
    case FS_FAT12: fs = makeFAT12FileSystem(volume); break;
    case FS_FAT16: fs = makeFAT16FileSystem(volume); break;
    case FS_FAT32: fs = makeFAT32FileSystem(volume); break;
    default: return nullptr;
    }
    // The constructor can't return a failure; it leaves mounted at 0, which is tested here. A
    // dirty volume, by contrast, is still mounted, with a warning.
    if (!fs || !fs->isMounted()) {
        logAt(LOG_ERROR)->str("FAT NOT OK").endl();
        return nullptr;
    }
    if (fs->isDirty()) logAt(LOG_WARNING)->str("FAT file system marked dirty").endl();
    return fs;
}

Ref<FSAnalyzer> FATFileSystem::create(const Ref<BlockDev>& volume) { return checkMount(volume); }

FATFileSystem::FATFileSystem(const Ref<BlockDev>& device) : volume(device) {
    lock = Mon::create();
    openFiles = std::make_unique<FATOpenFiles>();
    clock = RTC::create();
    window = std::make_unique<SectorWindow>(volume);
    u32 bs = volume->blockSize();
    // The buffer starts zeroed and holds at least 512 bytes. If the read leaves it untouched, the
    // sector and cluster sizes stay 0 and the mount is refused below.
    std::vector<u8> boot(bs < 512 ? 512 : bs, 0);
    volume->read(0, 1, boot.data());
    FATBootSector b = FATBootSector::fromBytes(boot.data());
    bytesPerSector = b.bytesPerSector;
    sectorsPerCluster = b.sectorsPerCluster;
    reservedSectors = b.reservedSectors;
    fatCount = b.fatCount;
    rootEntries = b.rootEntries;
    totalSectors = b.totalSectors();
    fatSize = b.fatSize();

    // Values that would make the arithmetic below meaningless are refused.
    if (bytesPerSector != bs || sectorsPerCluster == 0 || fatCount == 0) {
        logAt(LOG_ERROR)->str("FAT sector size or cluster size unusable").endl();
        return;
    }
    // Rounds up to whole sectors: 224 entries of 32 bytes are 7168 bytes, or 14 sectors of 512.
    // The sums use 64 bits so that large boot-sector values can't wrap past the bounds test.
    u64 rootDirSectors = (u64(rootEntries) * FATDirectoryEntry::SIZE + bytesPerSector - 1) / bytesPerSector;
    u64 dataStart = reservedSectors + u64(fatCount) * fatSize + rootDirSectors;
    if (dataStart > totalSectors || dataStart > volume->blockCount()) {
        logAt(LOG_ERROR)->str("FAT areas beyond end of volume: ").num(dataStart).endl();
        return;
    }
    firstDataSector = u32(dataStart);
    // Sectors left over after the last whole cluster are not counted.
    clusterCount = (totalSectors - firstDataSector) / sectorsPerCluster;

    // An entry takes 1.5, 2 or 4 bytes, depending on the type, and the result is rounded up to
    // 512-byte sectors. 2847 clusters give (8541 + 1023) / 1024 = 9.
    u64 minimum;
    if (clusterCount < 4085) minimum = (u64(clusterCount) * 3 + 1023) / 1024;
    else if (clusterCount < 65525) minimum = (u64(clusterCount) + 255) / 256;
    else minimum = (u64(clusterCount) + 127) / 128;
    if (fatSize < minimum) {
        logAt(LOG_ERROR)->str("FATSize too small").endl();
        logCount("fatsz", fatSize);
        logCount("clustercount", clusterCount);
        return;
    }
    // Each copy's cache gets its own sector range. With 1 reserved sector and a FAT size of 9,
    // copy 1 gets the bounds 10 and 19.
    for (u32 i = 0; i < fatCount; i++) {
        auto cache = std::make_unique<BlockCache>(volume, 16);
        cache->setDomain(reservedSectors + u64(i) * fatSize, reservedSectors + u64(i + 1) * fatSize);
        fatCaches.push_back(std::move(cache));
    }
    mounted = 1;
}

FATFileSystem::~FATFileSystem() { releaseCaches(); }

void FATFileSystem::releaseCaches() {
    if (mounted) {
        for (auto& c : fatCaches) c->flush();
        if (window) window->flush();
    }
    fatCaches.clear();
    openFiles.reset();
}

// Gives a pointer into the cached sector, or null if the copy doesn't exist or the sector can't be
// had. markDirty names no sector, so it must directly follow the get it belongs to. Callers use
// the pointer before asking for another.
u8* FATFileSystem::fatByte(u32 copy, u64 byteOffset, bool forWrite) {
    if (copy >= fatCaches.size()) return nullptr;
    BlockCache& cache = *fatCaches[copy];
    // With 1 reserved sector, a FAT size of 9 and 512-byte sectors, byte 600 of copy 1 is byte 88
    // of sector 11.
    u64 sector = reservedSectors + u64(copy) * fatSize + byteOffset / bytesPerSector;
    u8* p = cache.get(sector);
    if (!p) return nullptr;
    if (forWrite) cache.markDirty();
    return p + byteOffset % bytesPerSector;
}

void FATFileSystem::noteFatChange() {
    if (fatChanged) return;
    // Raised before the hook runs, so a FAT change made by the hook itself doesn't call it again.
    fatChanged = 1;
    beforeFirstChange();
}

bool FATFileSystem::setBootGeometry(u32, u16 heads, u16 sectorsPerTrack, u32, u32, u32, u32, u32 hiddenSectors) {
    std::vector<u8> boot(volume->blockSize() < 512 ? 512 : volume->blockSize(), 0);
    volume->read(0, 1, boot.data());
    putLE16(&boot[FATBootSector::SECTORS_PER_TRACK], sectorsPerTrack);
    putLE16(&boot[FATBootSector::HEADS], heads);
    putLE32(&boot[FATBootSector::HIDDEN_SECTORS], hiddenSectors);
    volume->write(0, 1, boot.data());
    return true;
}

// Joins neighbouring clusters into runs: 5, 6, 7, 20 becomes 5 with length 3 and 20 with length 1.
// A broken link ends the list but keeps what was read, whereas a bad first cluster or an overlong
// chain gives an empty list.
RunList FATFileSystem::followChain(u32 first) {
    MonLock guard(lock);
    RunList runs;
    if (first == 0) return runs;
    if (!validCluster(first)) {
        logAt(LOG_ERROR)->str("Cluster too large: ").num(first).endl();
        return runs;
    }
    // A chain spans at most 2 GiB, and never more clusters than the volume has.
    u64 limit = 0x80000000ull / clusterSize();
    if (limit > clusterCount) limit = clusterCount;
    // Every value from the FAT type's end-of-chain value up ends a chain; the
    // media entry (entry 0) is one only where the media byte makes it so.
    u32 end = markerValue(1);
    ClusterRun run = ClusterRun::at(first, 1);
    u64 links = 0;
    u32 cur = first;
    for (;;) {
        u32 next = getFatEntry(cur);
        // End markers lie outside the valid cluster range, so this test must come before
        // validCluster or each normal end would be logged as an error.
        if (next >= end || links >= limit) break;
        if (next == cur) {
            logAt(LOG_ERROR)->str("Self-referencing cluster detected").endl();
            break;
        }
        if (!validCluster(next)) {
            logAt(LOG_ERROR)->str("Cluster out of range in chain: ").num(next).endl();
            break;
        }
        if (next == run.end()) {
            run.length++;
        } else {
            runs.push_back(run);
            run = ClusterRun::at(next, 1);
        }
        links++;
        cur = next;
    }
    runs.push_back(run);
    // A chain of limit clusters has only limit - 1 links, so getting here means it is longer than
    // allowed or visits a cluster twice.
    if (links >= limit) {
        logAt(LOG_ERROR)->str("Chain too long / cycle detected").endl();
        runs.clear();
    }
    return runs;
}

// Gives back what an allocation took, so the volume stays consistent.
void FATFileSystem::giveBack(RunList& taken, u32 previous) {
    u32 freeValue = markerValue(0);
    for (const ClusterRun& r : taken)
        for (u32 i = 0; i < r.length; i++) setFatEntry(u32(r.lcn) + i, freeValue);
    // The old tail was linked to the first run taken, so it must be closed again. If nothing was
    // taken, its entry is left alone.
    if (previous != 0 && !taken.empty()) setFatEntry(previous, markerValue(1));
    taken.clear();
}

// Takes the first free cluster and extends it while its neighbours are free, repeating until count
// is met. With 10, 11, 12 and 20 free, a new chain of 4 becomes runs 10 to 12 and 20. If space
// runs out or an entry can't be set, everything taken is given back and the list is empty.
RunList FATFileSystem::allocateClusters(u32 count, u32 previous) {
    MonLock guard(lock);
    RunList result;
    u32 eoc = markerValue(1);
    u32 freeValue = markerValue(0);
    u32 start = allocationStart();
    if (start < 2) start = 2;
    u32 limit = clusterCount + 2;
    u32 original = previous;
    while (count > 0) {
        u32 from = start;
        if (previous != 0) {
            // Only the tail of a chain may be extended; overwriting a link in the middle would cut
            // off the clusters behind it.
            if (getFatEntry(previous) < eoc) break;
            from = previous + 1;
        }
        u32 d = 0;
        for (u32 c = from; c < limit && !d; c++)
            if (getFatEntry(c) == freeValue) d = c;
        // Wraps round to the clusters before the starting point. Zero in d means none found, as
        // cluster numbers start at 2.
        for (u32 c = 2; c < from && c < limit && !d; c++)
            if (getFatEntry(c) == freeValue) d = c;
        if (!d) {
            logAt(LOG_WARNING)->str("Drive full :P").endl();
            giveBack(result, original);
            break;
        }
        u32 length = 1;
        count--;
        while (count > 0 && d + length < limit && getFatEntry(d + length) == freeValue) {
            length++;
            count--;
        }
        bool linked = previous == 0 || setFatEntry(previous, d);
        for (u32 i = 0; linked && i + 1 < length; i++) linked = setFatEntry(d + i, d + i + 1);
        if (linked) linked = setFatEntry(d + length - 1, eoc);
        // Recorded even when linking failed, so that giveBack also frees a partly linked run.
        result.push_back(ClusterRun::at(d, length));
        if (!linked) {
            logAt(LOG_ERROR)->str("FAT entries could not be changed at cluster ").num(d).endl();
            giveBack(result, original);
            break;
        }
        previous = d + length - 1;
    }
    // The FAT may have changed, so the remembered last used cluster no longer holds.
    lastUsedCache = ALL_ONES32;
    return result;
}

// A newLast below 2 means that no part of the chain remains, so there is no tail to close.
void FATFileSystem::freeRuns(const RunList& runs, u32 newLast) {
    MonLock guard(lock);
    u32 freeValue = markerValue(0);
    for (const ClusterRun& r : runs)
        for (u32 i = 0; i < r.length; i++) setFatEntry(u32(r.lcn) + i, freeValue);
    if (newLast >= 2) setFatEntry(newLast, markerValue(1));
    lastUsedCache = ALL_ONES32;
}

// Reads when dst is set and writes otherwise, within one cluster: at offset 4000 of a 4096-byte
// cluster, a length of 200 is cut to 96. Callers must loop over clusters for more.
u32 FATFileSystem::clusterIO(u8* dst, const u8* src, u32 cluster, u32 offset, u32 length) {
    u32 cs = clusterSize();
    if (offset > cs || !validCluster(cluster)) return 0;
    MonLock guard(lock);
    u32 n = length < cs - offset ? length : cs - offset;
    // Cluster 2 is the first in the data region. With data from sector 100 and 8 sectors of 512
    // bytes per cluster, offset 1000 in cluster 5 is byte 488 of sector 125.
    u64 sector = firstDataSector + u64(cluster - 2) * sectorsPerCluster + offset / bytesPerSector;
    if (dst) return window->read(sector, offset % bytesPerSector, dst, n);
    return window->write(sector, offset % bytesPerSector, src, n);
}

u32 FATFileSystem::readCluster(u8* dst, u32 cluster, u32 offset, u32 length) {
    return dst ? clusterIO(dst, nullptr, cluster, offset, length) : 0;
}

u32 FATFileSystem::writeCluster(const u8* src, u32 cluster, u32 offset, u32 length) {
    return src ? clusterIO(nullptr, src, cluster, offset, length) : 0;
}

// A cluster out of range or an unreadable sector reads as end of chain, so chain walks stop there
// and allocation doesn't take it for free. fatReadable tells such a failure from a real end.
u32 FATFileSystem::getWideEntry(u32 c, u32 width) {
    if (u64(c) >= u64(clusterCount) + 2) return markerValue(1);
    u8* p = fatByte(0, u64(c) * width, false);
    if (!p) return markerValue(1);
    return width == 2 ? getLE16(p) : getLE32(p);
}

// Writes the entry to each FAT copy, carrying on after a failure so the other copies still get the
// value; the result is false if one was missed. noteFatChange comes first because its hook must
// run before the table changes.
bool FATFileSystem::setWideEntry(u32 c, u32 value, u32 width) {
    if (u64(c) >= u64(clusterCount) + 2) return false;
    noteFatChange();
    bool ok = true;
    for (u32 i = 0; i < fatCount; i++) {
        u8* p = fatByte(i, u64(c) * width, true);
        if (!p) ok = false;
        else if (width == 2) putLE16(p, u16(value));
        else putLE32(p, value);
    }
    return ok;
}

u32 FATFileSystem::readSectors(u64 sector, u32 offset, u8* dst, u32 length) {
    MonLock guard(lock);
    return window->read(sector, offset, dst, length);
}

u32 FATFileSystem::writeSectors(u64 sector, u32 offset, const u8* src, u32 length) {
    MonLock guard(lock);
    return window->write(sector, offset, src, length);
}

bool FATFileSystem::sync() {
    MonLock guard(lock);
    // A failed flush doesn't stop the later ones; it only makes the result false.
    bool ok = window->flush();
    for (auto& c : fatCaches)
        if (!c->flush()) ok = false;
    return ok;
}

bool FATFileSystem::fatReadable() {
    MonLock guard(lock);
    if (fatCheck == 0) {
        bool ok = !fatCaches.empty();
        // Sector by sector: a short read leaves a window of fewer sectors.
        for (u64 s = 0; ok && s < fatSize; s++)
            if (!fatByte(0, s * bytesPerSector, false)) ok = false;
        fatCheck = ok ? 1 : 2;
        if (!ok) logAt(LOG_ERROR)->str("FAT sectors unreadable: the FAT does not say which clusters are used").endl();
    }
    // The scan's result is remembered, but the cache is asked on each call, so a later failure
    // also counts.
    return fatCheck == 1 && !fatCaches[0]->failed();
}
