/*
 * Answers questions about a whole FAT volume and lists the sector areas that a copy has to read.
 * Free space and the last used cluster come from scans of the FAT, whose results stay in
 * freeSectorsCache and lastUsedCache with ALL_ONES32 meaning unknown. For the area list, reset
 * comes first; then each call of next moves the state on through advanceAreaState and returns one
 * area, with nextDataArea serving the data region. areaState, areaCursor and usedOnly carry the
 * position between calls.
 */
#include "FATDir.h"
#include "FATFileSystem.h"
#include "copycore/log/Logger.h"
#include "platform/ondisk/FATDirectoryEntry.h"
#include "platform/system/Mem.h"

namespace {
// The values from STATE_FIRST_FAT up to STATE_ROOT encode the FAT copy: 3 is the first copy, 4 the
// second. The distance to 0x103 leaves room for 256 of them.
constexpr u32 STATE_START = 0;
constexpr u32 STATE_END = 1;
constexpr u32 STATE_RESERVED = 2;
constexpr u32 STATE_FIRST_FAT = 3;
constexpr u32 STATE_ROOT = 0x103;
constexpr u32 STATE_DATA = 0x104;
}

bool FATFileSystem::clearBadClusters() {
    u32 bad = markerValue(2);
    u32 freeValue = markerValue(0);
    u64 freed = 0;
    // Cluster numbers start at 2, so the last one is clusterCount + 1. The 64-bit counter keeps
    // that sum from wrapping.
    for (u64 c = 2; c < u64(clusterCount) + 2; c++) {
        // An entry that cannot be rewritten is not counted as freed.
        if (getFatEntry(u32(c)) == bad && setFatEntry(u32(c), freeValue)) freed++;
    }
    if (freeSectorsCache != ALL_ONES32) {
        // Adjusts the known count instead of scanning again: 3 freed clusters of 8 sectors add 24.
        // A sum above the volume's size cannot be right and turns the cache back to unknown.
        u64 grown = freeSectorsCache + freed * sectorsPerCluster;
        freeSectorsCache = grown > totalSectors ? ALL_ONES32 : u32(grown);
    }
    return true;
}

u64 FATFileSystem::getFreeBlocks() {
    // The result is in sectors, not clusters. A cached value larger than the volume is distrusted
    // and counted anew.
    if (freeSectorsCache == ALL_ONES32 || freeSectorsCache > totalSectors) {
        u32 freeValue = markerValue(0);
        u64 count = 0;
        for (u64 c = 2; c < u64(clusterCount) + 2; c++)
            if (getFatEntry(u32(c)) == freeValue) count++;
        freeSectorsCache = u32(count * sectorsPerCluster);
    }
    return freeSectorsCache;
}

bool FATFileSystem::getSerial(u8* buffer, u32 size) {
    if (!buffer || size < 4) return false;
    std::vector<u8> boot(volume->blockSize(), 0);
    if (boot.size() < 512 || volume->read(0, 1, boot.data()) != 1) return false;
    Mem::copy(&boot[serialOffset()], buffer, 4);
    return true;
}

bool FATFileSystem::setSerial(const u8* buffer, u32 size) {
    // Takes exactly 4 bytes, while getSerial accepts a larger buffer and fills its first 4.
    if (!buffer || size != 4) return false;
    std::vector<u8> boot(volume->blockSize(), 0);
    if (boot.size() < 512 || volume->read(0, 1, boot.data()) != 1) return false;
    // The whole boot block is read, patched and written back, so its other fields keep their
    // values.
    Mem::copy(buffer, &boot[serialOffset()], 4);
    return volume->write(0, 1, boot.data()) == 1;
}

u32 FATFileSystem::lastUsedCluster() {
    // The scan runs upwards and the last hit stays. Entries marked bad are not 0 and count as used
    // here. With no hit the cache stays ALL_ONES32, which callers must treat as no cluster used.
    if (lastUsedCache == ALL_ONES32) {
        for (u64 c = 2; c < u64(clusterCount) + 2; c++)
            if (getFatEntry(u32(c)) != 0) lastUsedCache = u32(c);
    }
    return lastUsedCache;
}

bool FATFileSystem::getResizeLimits(u64* minimum, u64* upper, u64* ceiling) {
    // Below 4085 clusters a volume is FAT12. For it, and for a FAT that cannot be read, all three
    // limits equal the present size and false says that no resize is offered.
    if (clusterCount < 4085 || !fatReadable()) {
        u64 v = u64(clusterCount) * sectorsPerCluster;
        if (minimum) *minimum = v;
        if (upper) *upper = v;
        if (ceiling) *ceiling = v;
        return false;
    }
    if (minimum) {
        u64 last = lastUsedCluster();
        // Both sides count the two unused cluster numbers 0 and 1 as well. With last used cluster
        // 5000, 8 sectors per cluster and a lower floor, the minimum is 5001 * 8 = 40008 sectors.
        u64 keep = last == ALL_ONES32 ? 0 : last + 1;
        u64 floor = u64(minClusterCount()) + 2;
        *minimum = (keep > floor ? keep : floor) * sectorsPerCluster;
    }
    // The limits are 2^26 and 2^28 clusters in sectors; with 8 sectors per cluster that is 2^29
    // and 2^31.
    if (upper) *upper = u64(sectorsPerCluster) << 26;
    if (ceiling) *ceiling = u64(sectorsPerCluster) << 28;
    return true;
}

Ref<String> FATFileSystem::getLabel() {
    Ref<FATDir> root = rootDir();
    if (!root) return String::create("");
    u8 e[FATDirectoryEntry::SIZE];
    // Bounded by the directory's own end: readEntry fails past its data.
    for (u32 i = 0; root->readEntry(i, e); i++) {
        // Compares the whole attribute byte, because long-name entries carry the label bit
        // together with others and must not match.
        if (e[FATDirectoryEntry::ATTRIBUTES] == FATDirectoryEntry::VOLUME_LABEL) return entryName(e);
    }
    return String::create("");
}

void FATFileSystem::reset(bool used) {
    // The list starts over from the reserved sectors. usedOnly has to be set anew here because an
    // unreadable FAT clears it during a walk.
    areaState = STATE_START;
    areaCursor = 0;
    usedOnly = used ? 1 : 0;
}

bool FATFileSystem::next(BlockArea* out) {
    if (!out) return false;
    *out = BlockArea::none();
    if (areaState == STATE_END) return false;
    advanceAreaState();
    if (areaState == STATE_RESERVED) {
        // An empty area is passed over by calling next again, which moves on to the following
        // state.
        if (reservedSectors == 0) return next(out);
        *out = BlockArea{0, u64(reservedSectors) - 1};
        return true;
    }
    if (areaState >= STATE_FIRST_FAT && areaState < STATE_ROOT) {
        // With 32 reserved sectors and a fatSize of 1000, the first FAT is 32 to 1031 and the
        // second 1032 to 2031. Area ends are inclusive.
        u64 first = reservedSectors + u64(areaState - STATE_FIRST_FAT) * fatSize;
        if (fatSize == 0) return next(out);
        *out = BlockArea{first, first + fatSize - 1};
        return true;
    }
    if (areaState == STATE_ROOT) {
        u64 first = reservedSectors + u64(fatCount) * fatSize;
        // Without a fixed root region the data starts right behind the FATs, and there is nothing
        // to return here.
        if (first >= firstDataSector) return next(out);
        *out = BlockArea{first, u64(firstDataSector) - 1};
        return true;
    }
    return nextDataArea(out);
}

// From one area to the next: reserved sectors, each FAT, the root region, the data.
void FATFileSystem::advanceAreaState() {
    switch (areaState) {
    case STATE_START:
        areaState = STATE_RESERVED;
        // Clusters whose entries cannot be read may hold data: all are copied.
        if (usedOnly && !fatReadable()) {
            logAt(LOG_WARNING)->str("FAT unreadable: every sector of the volume is copied").endl();
            usedOnly = 0;
        }
        break;
    case STATE_RESERVED: areaState = STATE_FIRST_FAT; break;
    case STATE_ROOT:
        areaState = STATE_DATA;
        areaCursor = 2;
        break;
    // The state stays while nextDataArea moves areaCursor through the clusters, one run per call.
    case STATE_DATA: break;
    default:
        // With two FATs, state 3 is below 4 and becomes 4; state 4 is the last copy and leads to
        // the root region or straight to the data.
        if (areaState < fatCount + 2) {
            areaState++;
        } else if (rootEntries > 0) {
            areaState = STATE_ROOT;
        } else {
            areaState = STATE_DATA;
            areaCursor = 2;
        }
        break;
    }
}

// The data region: whole, or its used clusters in runs that bridge free gaps
// up to mergeGap sectors; the volume's last sector closes a used-only list.
bool FATFileSystem::nextDataArea(BlockArea* out) {
    u64 limit = u64(clusterCount) + 2;
    if (!usedOnly) {
        // The cursor serves as a flag here: 2 means not delivered yet, ALL_ONES32 means done.
        if (areaCursor != 2) return false;
        areaCursor = ALL_ONES32;
        // The end comes from the device, so sectors behind the last whole cluster are included.
        u64 count = volume->blockCount();
        if (count == 0 || firstDataSector > count - 1) return false;
        *out = BlockArea{firstDataSector, count - 1};
        return true;
    }
    u32 freeValue = markerValue(0);
    u32 bad = markerValue(2);
    u32 used = 0;
    while (areaCursor < limit) {
        u32 e = getFatEntry(areaCursor++);
        if (e != freeValue && e != bad) {
            used = areaCursor - 1;
            break;
        }
    }
    // Zero can stand for nothing found because the scan starts at cluster 2. STATE_END makes sure
    // the closing sector is returned once.
    if (!used) {
        areaState = STATE_END;
        if (totalSectors == 0) return false;
        *out = BlockArea{u64(totalSectors) - 1, u64(totalSectors) - 1};
        return true;
    }
    // Cluster 10 with 8 sectors per cluster and data from sector 2000 gives 2064 to 2071.
    u64 first = firstDataSector + u64(used - 2) * sectorsPerCluster;
    u64 last = first + sectorsPerCluster - 1;
    u64 gap = 0;
    while (areaCursor < limit) {
        // Free clusters add to the gap but do not move last, so a run never ends in free space.
        // The cursor may stay behind them, as they need no copy.
        if (gap > mergeGap) break;
        u32 e = getFatEntry(areaCursor);
        if (e != freeValue && e != bad) {
            areaCursor++;
            // The cursor already points past the cluster just read: after cluster 11 it is 12, and
            // the example above now ends at 2079.
            last = firstDataSector + u64(areaCursor - 2) * sectorsPerCluster - 1;
            gap = 0;
        } else if (e == freeValue) {
            areaCursor++;
            gap += sectorsPerCluster;
        } else {
            // A bad cluster ends the run at once, whatever the gap, so no run spans it; the next
            // call starts behind it.
            areaCursor++;
            break;
        }
    }
    *out = BlockArea{first, last};
    return true;
}
