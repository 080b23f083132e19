/*
 * Implements what differs between FAT12, FAT16 and FAT32: how a FAT entry is read and written,
 * which values mark free, last and bad clusters, and where the root directory lies. The shared
 * work stays in FATFileSystem, which these classes override. Each factory builds the object first
 * and mounts its root in a second step, and returns it even when that step stops early. FAT32 also
 * keeps a free count and an allocation hint, loaded from FSInfo at mount and written back by the
 * destructor if they were cleared in between.
 */
#include "FATVariants.h"
#include "FATDir.h"
#include "FATStream.h"
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"
#include "platform/ondisk/FATBootSector.h"
#include "platform/ondisk/FATDirectoryEntry.h"
#include "platform/ondisk/FATFsInfo.h"

namespace {

// FAT12 and FAT16: the root directory is a fixed region after the FATs.
class FixedRootFileSystem : public FATFileSystem {
public:
    Ref<FATDir> rootDir() override { return root; }

    // Makes a Ref to this, so it has to run once the factory's own Ref holds the object, not from
    // the constructor.
    void mountRoot() {
        if (!mounted) return;
        // While this is 0, a layoutChanged call made during the creation of the root returns at
        // once instead of mounting again.
        mounted = 0;
        // The region begins right after the last FAT: 1 reserved sector and 2 FATs of 9 sectors
        // put it at sector 19.
        root = FATRootDir::create(Ref<FATFileSystem>(this), reservedSectors + fatCount * fatSize,
                                  rootEntries * FATDirectoryEntry::SIZE);
        mounted = 1;
    }

protected:
    explicit FixedRootFileSystem(const Ref<BlockDev>& dev) : FATFileSystem(dev) {}
    // The root's place depends on the FAT layout, so the old directory object is dropped and a new
    // one is built from the current values.
    void layoutChanged() override {
        if (!mounted) return;
        root = nullptr;
        mountRoot();
    }
    Ref<FATDir> root;
};

class FAT12FileSystem : public FixedRootFileSystem {
public:
    explicit FAT12FileSystem(const Ref<BlockDev>& dev) : FixedRootFileSystem(dev) {}

    // Kind 0 is a free cluster, 1 the lowest end-of-chain value and 2 a bad cluster; a higher kind
    // gives the largest entry value. The other variants use the same order.
    u32 markerValue(u32 kind) override {
        static const u32 v[] = {0, 0xFF8, 0xFF7};
        return kind < 3 ? v[kind] : 0xFFF;
    }
    // Two 12-bit entries share three bytes, so entry c starts at byte c * 1.5. For the bytes 34 12
    // (hex) w is 0x1234: an odd c takes 0x123, an even one 0x234. Clusters are numbered from 2,
    // hence the bound. An entry out of range or unreadable counts as the end of the chain, which
    // stops a walk.
    u32 getFatEntry(u32 c) override {
        if (u64(c) >= u64(clusterCount) + 2) return markerValue(1);
        u64 o = u64(c) + c / 2;
        u8* lo = fatByte(0, o, false);
        if (!lo) return markerValue(1);
        // Copied before the next fatByte call, so lo is not needed afterwards. The two bytes can
        // lie in different sectors: entry 341 starts at byte 511.
        u32 b0 = *lo;
        u8* hi = fatByte(0, o + 1, false);
        if (!hi) return markerValue(1);
        u32 w = b0 | (u32(*hi) << 8);
        return (c & 1) ? w >> 4 : w & 0xFFF;
    }
    bool setFatEntry(u32 c, u32 value) override {
        if (u64(c) >= u64(clusterCount) + 2) return false;
        noteFatChange();
        u64 o = u64(c) + c / 2;
        u8* lo = fatByte(0, o, false);
        if (!lo) return false;
        u32 b0 = *lo;
        u8* hi = fatByte(0, o + 1, false);
        if (!hi) return false;
        u32 w = b0 | (u32(*hi) << 8);
        value &= 0xFFF;
        // Keeps the four bits that belong to the neighbouring entry. Storing 0xABC at an odd c
        // gives 0xABC0 plus the old low four bits.
        u32 nw = (c & 1) ? (value << 4) | (w & 0x000F) : value | (w & 0xF000);
        bool ok = true;
        // Each FAT copy gets the same two bytes, worked out from the first copy. A byte that can't
        // be reached makes the result false, but the remaining copies are still written.
        for (u32 i = 0; i < fatCount; i++) {
            u8* p0 = fatByte(i, o, true);
            if (p0) *p0 = u8(nw);
            u8* p1 = fatByte(i, o + 1, true);
            if (p1) *p1 = u8(nw >> 8);
            if (!p0 || !p1) ok = false;
        }
        return ok;
    }
    u32 serialOffset() override { return FATBootSector::serialAt(false); }
    u32 minClusterCount() override { return 2; }
    s32 getType() override { return FS_FAT12; }
    bool isDirty() override { return false; }
};

class FAT16FileSystem : public FixedRootFileSystem {
public:
    explicit FAT16FileSystem(const Ref<BlockDev>& dev) : FixedRootFileSystem(dev) {}

    u32 markerValue(u32 kind) override {
        static const u32 v[] = {0, 0xFFF8, 0xFFF7};
        return kind < 3 ? v[kind] : 0xFFFF;
    }
    u32 getFatEntry(u32 c) override { return getWideEntry(c, 2); }
    bool setFatEntry(u32 c, u32 value) override { return setWideEntry(c, value, 2); }
    u32 serialOffset() override { return FATBootSector::serialAt(false); }
    u32 minClusterCount() override { return 0xFF6; }
    s32 getType() override { return FS_FAT16; }
    // Entry 1 holds two status bits, set for a clean shutdown and for no disk errors. The volume
    // is dirty if either is clear, so 0x7FFF is dirty and 0xFFFF is not.
    bool isDirty() override { return (getFatEntry(1) & 0xC000) != 0xC000; }
};

class FAT32FileSystem : public FATFileSystem {
public:
    explicit FAT32FileSystem(const Ref<BlockDev>& dev) : FATFileSystem(dev) {}

    ~FAT32FileSystem() override {
        // FSInfo was emptied when the FAT first changed; it gets the counts back.
        if (!mounted || !fsInfoCleared) return;
        std::vector<u8> s(volume->blockSize(), 0);
        if (volume->read(fsInfoSector, 1, s.data()) != 1 || !FATFsInfo::hasSignatures(s.data(), u32(s.size()))) return;
        // The free space is held in sectors but FSInfo stores clusters: 800 sectors at 8 per
        // cluster become 100.
        FATFsInfo::putCounts(s.data(), u32(getFreeBlocks() / sectorsPerCluster), nextFreeHint);
        volume->write(fsInfoSector, 1, s.data());
    }

    void mountVariant() {
        if (!mounted) return;
        // Stays 0 if the FSInfo sector can't be read, and the destructor then writes nothing.
        mounted = 0;
        std::vector<u8> s(volume->blockSize(), 0);
        volume->read(0, 1, s.data());
        FATBootSector boot = FATBootSector::fromBytes(s.data());
        // Both boot values are taken out before the buffer is reused for the FSInfo sector.
        u32 rootCluster = boot.rootCluster;
        fsInfoSector = boot.fsInfoSector;
        if (volume->read(fsInfoSector, 1, s.data()) != 1) return;
        FATFsInfo info = FATFsInfo::read(s.data(), u32(s.size()));
        if (info.valid) {
            // Multiplied in 64 bits, so an absurd count can't wrap round and pass the check. A
            // rejected count leaves the cache as it was.
            if (info.freeCount != FATFsInfo::UNKNOWN && u64(info.freeCount) * sectorsPerCluster <= totalSectors)
                freeSectorsCache = info.freeCount * sectorsPerCluster;
            nextFreeHint = info.nextFree;
        }
        // With a root cluster of 0 the mount still completes, but rootDir() returns null.
        if (rootCluster != 0) {
            Ref<FATFileSystem> self(this);
            // The FAT32 root is an ordinary cluster chain with no directory entry of its own, so
            // its stream is made from the runs.
            root = FATChainDir::create(self, FATStream::create(self, followChain(rootCluster)), true);
        } else {
            logAt(LOG_WARNING)->str("RootDir cluster == 0").endl();
        }
        mounted = 1;
    }

    u32 markerValue(u32 kind) override {
        static const u32 v[] = {0, 0x0FFFFFF8, 0x0FFFFFF7};
        return kind < 3 ? v[kind] : 0x0FFFFFFF;
    }
    // The top four bits of a FAT32 entry are reserved. Without the mask, 0xFFFFFFFF would not read
    // as the marker 0x0FFFFFFF.
    u32 getFatEntry(u32 c) override { return getWideEntry(c, 4) & 0x0FFFFFFF; }
    bool setFatEntry(u32 c, u32 value) override { return setWideEntry(c, value, 4); }
    u32 serialOffset() override { return FATBootSector::serialAt(true); }
    Ref<FATDir> rootDir() override { return root; }
    u32 minClusterCount() override { return 0xFFF6; }
    s32 getType() override { return FS_FAT32; }
    bool isDirty() override { return (getFatEntry(1) & 0x0C000000) != 0x0C000000; }

    // The lock covers both the allocation and the counters, so they change together. Taking 3
    // clusters of 8 sectors lowers the cache by 24, not below 0; an unknown count stays unknown.
    RunList allocateClusters(u32 count, u32 previous) override {
        MonLock guard(lock);
        RunList runs = FATFileSystem::allocateClusters(count, previous);
        if (!runs.empty()) {
            nextFreeHint = u32(runs.back().end());
            u64 clusters = 0;
            for (const ClusterRun& r : runs) clusters += r.length;
            u64 taken = clusters * sectorsPerCluster;
            if (freeSectorsCache != ALL_ONES32)
                freeSectorsCache = taken > freeSectorsCache ? 0 : u32(freeSectorsCache - taken);
        }
        return runs;
    }
    void freeRuns(const RunList& runs, u32 newLast) override {
        MonLock guard(lock);
        FATFileSystem::freeRuns(runs, newLast);
        if (freeSectorsCache == ALL_ONES32) return;
        u64 freed = 0;
        for (const ClusterRun& r : runs) freed += r.length;
        u64 grown = freeSectorsCache + freed * sectorsPerCluster;
        // A sum above the volume's size shows that the count was wrong, so it becomes unknown.
        freeSectorsCache = grown > totalSectors ? ALL_ONES32 : u32(grown);
    }

protected:
    // ALL_ONES32 means there is no hint, and the search then starts at 2, the first data cluster.
    u32 allocationStart() override { return nextFreeHint < totalSectors ? nextFreeHint : 2; }

    void beforeFirstChange() override {
        // While the volume changes, FSInfo carries no counts.
        std::vector<u8> s(volume->blockSize(), 0);
        // Without a readable sector and valid signatures nothing is written and fsInfoCleared
        // stays 0, so the destructor leaves the sector alone too.
        if (volume->read(fsInfoSector, 1, s.data()) != 1 || !FATFsInfo::hasSignatures(s.data(), u32(s.size()))) return;
        FATFsInfo::putCounts(s.data(), FATFsInfo::UNKNOWN, FATFsInfo::UNKNOWN);
        volume->write(fsInfoSector, 1, s.data());
        fsInfoCleared = 1;
    }

private:
    Ref<FATDir> root;
    u32 fsInfoSector = 0;
    u32 nextFreeHint = ALL_ONES32;
    u8 fsInfoCleared = 0;
};

}  // namespace

Ref<FATFileSystem> makeFAT12FileSystem(const Ref<BlockDev>& volume) {
    Ref<FAT12FileSystem> fs = makeRef<FAT12FileSystem>(volume);
    fs->mountRoot();
    return fs;
}

Ref<FATFileSystem> makeFAT16FileSystem(const Ref<BlockDev>& volume) {
    Ref<FAT16FileSystem> fs = makeRef<FAT16FileSystem>(volume);
    fs->mountRoot();
    return fs;
}

Ref<FATFileSystem> makeFAT32FileSystem(const Ref<BlockDev>& volume) {
    Ref<FAT32FileSystem> fs = makeRef<FAT32FileSystem>(volume);
    fs->mountVariant();
    return fs;
}
