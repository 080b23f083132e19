// Growing a copied FAT volume in place, after the copy has put its sectors
// where its relocation plan (growFATLayout) says.
#include <vector>
#include "FATFileSystem.h"
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"
#include "platform/ondisk/FATBootSector.h"
#include "platform/ondisk/FATDirectoryEntry.h"
#include "platform/ondisk/FATFsInfo.h"

namespace {
struct ConvertedFat;
}

class FATResizer {
public:
    FATResizer(FATFileSystem& fs, const FATGrowth& growth)
        : fs(fs), dev(fs.volume), g(fs.geometry()), to(growth), bs(fs.volume->blockSize()) {}

    bool run(u32* done, u32* total);

private:
    FATFileSystem& fs;
    Ref<BlockDev> dev;
    FATGeometry g;
    FATGrowth to;
    u32 bs;

    bool fatCopiesInPlace(u32 entryBytes);
    bool zeroExtend(u32 entryBytes, u32* done, u32* total);
    bool writeZeros(u64 first, u64 count, std::vector<u8>& zeros, u32* done, u32* doneBase);
    bool growBootSector(bool fat32);
    bool updateFsInfo();
    bool convert();
    // The steps of convert.
    bool readOldRegions(std::vector<u8>& root, ConvertedFat& f);
    bool chainRoot(u64 rootBytes, ConvertedFat& f, u32* used);
    bool writeConvertedFats(u8* buf, const ConvertedFat& f);
    bool writeRootClusters(u8* buf, const std::vector<u8>& root, const std::vector<u32>& chain);
    void adoptLayout();
    bool fail(const char* what, u64 sector) {
        logAt(LOG_ERROR)->str(what).num(sector).endl();
        return false;
    }
};

namespace {
constexpr u32 FAT32_CHUNK = 256;
constexpr u32 FAT16_CHUNK = 16;

u32 convertEntry(u32 old) { return old < 0xFFF5 ? old : old + 0x0FFF0000; }

// The old FAT16 entries, as far as they were read, and the FAT32 entries
// made of them once the root directory has its chain.
struct ConvertedFat {
    u32 n = 0;  // the old cluster count
    std::vector<u8> oldFat;
    std::vector<u32> chain;  // the root directory's clusters, ascending
    u32 media = 0;

    u32 oldEntry(u32 c) const { return u64(c) * 2 + 2 <= oldFat.size() ? getLE16(&oldFat[size_t(c) * 2]) : 0; }
    u32 newEntry(u32 e) const {
        if (e == 0) return 0x0FFFFF00 | media;
        if (e == 1) return 0x0FFFFFFF;
        if (e >= chain.front() && e <= chain.back()) {
            for (size_t i = 0; i < chain.size(); i++)
                if (chain[i] == e) return i + 1 < chain.size() ? chain[i + 1] : 0x0FFFFFFF;
        }
        return e < n + 2 ? convertEntry(oldEntry(e)) : 0;
    }
};

// A FAT16 boot sector made FAT32's: the new layout, the root directory in
// clusters from rootCluster, FSInfo in sector 1 and the backup in sector 6.
void convertBootSector(u8* b, const FATGrowth& to, u32 rootCluster) {
    typedef FATBootSector F;
    // The boot record moves behind FAT32's fields: drive number, byte 37,
    // signature, serial, label.
    const u32 moved = F::RECORD_FS_TYPE;
    u8 tail[F::RECORD_FS_TYPE];
    Mem::copy(b + F::RECORD_16, tail, moved);
    putLE16(b + F::RESERVED_SECTORS, u16(to.newReserved));
    putLE16(b + F::ROOT_ENTRIES, 0);
    putLE16(b + F::TOTAL_SECTORS_16, 0);
    putLE16(b + F::FAT_SIZE_16, 0);
    putLE32(b + F::TOTAL_SECTORS_32, to.newSize);
    putLE32(b + F::FAT_SIZE_32, to.newFatSize);
    putLE16(b + F::EXT_FLAGS, 0);
    putLE16(b + F::FS_VERSION, 0);
    putLE32(b + F::ROOT_CLUSTER, rootCluster);
    putLE16(b + F::FS_INFO_SECTOR, 1);
    putLE16(b + F::BACKUP_BOOT_SECTOR, 6);
    Mem::zero(b + F::FAT32_RESERVED, F::RECORD_32 - F::FAT32_RESERVED);
    Mem::copy(tail, b + F::RECORD_32, moved);
    Mem::copy("FAT32   ", b + F::fsTypeAt(true), 8);
}
}

// The first sector of each FAT copy must hold the media entry where the grown
// layout puts it; otherwise the copy did not relocate this volume.
bool FATResizer::fatCopiesInPlace(u32 entryBytes) {
    std::vector<u8> s(bs, 0);
    for (u32 c = 0; c < g.fatCount; c++) {
        u64 at = to.newReserved + u64(c) * to.newFatSize;
        if (dev->read(at, 1, s.data()) != 1) return fail("Unable to read FAT sector ", at);
        u32 e0 = entryBytes == 2 ? getLE16(&s[0]) : getLE32(&s[0]) & 0x0FFFFFFF;
        u32 high = entryBytes == 2 ? 0xFF00 : 0x0FFFFF00;
        if ((e0 & high) != high || (e0 & 0xFF) < 0xF0) {
            logAt(LOG_ERROR)
                ->str("FAT copy ")
                .num(c)
                .str(" not found at sector ")
                .num(at)
                .str(": the volume was not relocated for this size")
                .endl();
            return false;
        }
    }
    return true;
}

bool FATResizer::writeZeros(u64 first, u64 count, std::vector<u8>& zeros, u32* done, u32* doneBase) {
    u32 chunk = u32(zeros.size() / bs);
    while (count > 0) {
        u32 n = count < chunk ? u32(count) : chunk;
        if (dev->write(first, n, zeros.data()) != n) return fail("Write error while growing FAT at sector ", first);
        first += n;
        count -= n;
        *doneBase += n;
        if (done) *done = *doneBase;
    }
    return true;
}

// Each FAT copy, from the entry after the last old cluster to its new end, is
// cleared: the old tail and the sectors the growth added.
bool FATResizer::zeroExtend(u32 entryBytes, u32* done, u32* total) {
    u32 chunk = entryBytes == 4 ? FAT32_CHUNK : FAT16_CHUNK;
    std::vector<u8> zeros(size_t(chunk) * bs, 0);
    u64 firstEntryByte = (u64(g.clusterCount()) + 2) * entryBytes;
    u64 work = 0;
    for (u32 v = 0; v < g.fatCount; v++) {
        u64 from = firstEntryByte / bs;
        if (from < to.newFatSize) work += to.newFatSize - from;
    }
    u32 progress = 0;
    if (done && total) {
        *total = work > 0xFFFFFFFFull ? 0xFFFFFFFF : u32(work);
        *done = 0;
    } else {
        done = nullptr;
    }
    for (u32 v = 0; v < g.fatCount; v++) {
        u64 base = to.newReserved + u64(v) * to.newFatSize;
        u64 end = base + to.newFatSize;
        u64 sector = base + firstEntryByte / bs;
        u32 pos = u32(firstEntryByte % bs);
        if (sector >= end) continue;
        if (pos != 0) {
            std::vector<u8> s(bs, 0);
            if (dev->read(sector, 1, s.data()) != 1) return fail("Unable to read FAT sector ", sector);
            Mem::zero(&s[pos], bs - pos);
            if (dev->write(sector, 1, s.data()) != 1) return fail("Write error while growing FAT at sector ", sector);
            sector++;
            progress++;
            if (done) *done = progress;
        }
        if (!writeZeros(sector, end - sector, zeros, done, &progress)) return false;
    }
    if (done) *done = *total;
    return true;
}

bool FATResizer::growBootSector(bool fat32) {
    std::vector<u8> b(bs, 0);
    if (dev->read(0, 1, b.data()) != 1) return fail("Unable to read boot sector ", 0);
    typedef FATBootSector F;
    if (fat32) {
        putLE16(&b[F::TOTAL_SECTORS_16], 0);
        putLE32(&b[F::TOTAL_SECTORS_32], to.newSize);
        putLE32(&b[F::FAT_SIZE_32], to.newFatSize);
    } else {
        // One of the two size fields, the other 0.
        putLE16(&b[F::TOTAL_SECTORS_16], to.newSize < 65536 ? u16(to.newSize) : 0);
        putLE32(&b[F::TOTAL_SECTORS_32], to.newSize < 65536 ? 0 : to.newSize);
        putLE16(&b[F::FAT_SIZE_16], u16(to.newFatSize));
    }
    if (dev->write(0, 1, b.data()) != 1) return fail("Unable to write boot sector ", 0);
    if (fat32) {
        u32 backup = getLE16(&b[F::BACKUP_BOOT_SECTOR]);
        if (backup != 0 && backup < g.reservedSectors && dev->write(backup, 1, b.data()) != 1)
            return fail("Unable to write backup boot sector ", backup);
    }
    return true;
}

// The mounted object takes the grown layout.
void FATResizer::adoptLayout() {
    u32 n = g.clusterCount();
    if (fs.freeSectorsCache != ALL_ONES32) {
        u64 grown = fs.freeSectorsCache + u64(to.newClusterCount - n) * g.sectorsPerCluster;
        fs.freeSectorsCache = grown > to.newSize ? ALL_ONES32 : u32(grown);
    }
    fs.fatSize = to.newFatSize;
    fs.totalSectors = to.newSize;
    fs.clusterCount = to.newClusterCount;
    fs.firstDataSector = to.newFirstDataSector;
    fs.lastUsedCache = ALL_ONES32;
    for (u32 i = 0; i < fs.fatCaches.size(); i++)
        fs.fatCaches[i]->setDomain(to.newReserved + u64(i) * to.newFatSize,
                                   to.newReserved + u64(i + 1) * to.newFatSize);
    fs.window = std::make_unique<SectorWindow>(dev);
    fs.layoutChanged();
}

bool FATResizer::updateFsInfo() {
    std::vector<u8> b(bs, 0);
    if (dev->read(0, 1, b.data()) != 1) return fail("Unable to read boot sector ", 0);
    u32 at = getLE16(&b[FATBootSector::FS_INFO_SECTOR]);
    if (at == 0 || at >= g.reservedSectors) return true;
    if (dev->read(at, 1, b.data()) != 1) return fail("Unable to read FSInfo sector ", at);
    if (!FATFsInfo::hasSignatures(b.data(), bs)) return true;
    u32 freeClusters = fs.freeSectorsCache == ALL_ONES32 ? ALL_ONES32 : fs.freeSectorsCache / g.sectorsPerCluster;
    FATFsInfo::putFreeCount(b.data(), freeClusters);
    if (dev->write(at, 1, b.data()) != 1) return fail("Unable to write FSInfo sector ", at);
    return true;
}

bool FATResizer::run(u32* done, u32* total) {
    logAt(LOG_INFO)->str("New FAT size: ").num(to.newFatSize).endl();
    // What the volume holds in its caches reaches the device first.
    fs.window->flush();
    for (auto& c : fs.fatCaches)
        if (!c->flush()) return fail("Unable to write FAT sector before resizing, copy ", 0);
    if (to.kind == FAT_GROW_TO_FAT32) return convert();

    bool fat32 = to.kind == FAT_GROW_FAT32;
    u32 entryBytes = fat32 ? 4 : 2;
    if (!fatCopiesInPlace(entryBytes)) return false;
    Ref<PMem> mem;
    if (fat32) {
        // Large FAT regions go through one physical buffer.
        logAt(LOG_INFO)->str("Creating PMem, size = ").num(u64(FAT32_CHUNK) * bs).endl();
        mem = PMem::create(u64(FAT32_CHUNK) * bs);
        if (!mem || !dev->attachSharedBuffer(mem))
            return fail("No transfer memory for the FAT resize, blocks ", FAT32_CHUNK);
    }
    bool ok = zeroExtend(entryBytes, done, total) && growBootSector(fat32);
    if (ok) {
        adoptLayout();
        if (fat32) ok = updateFsInfo();
    }
    if (fat32) dev->attachSharedBuffer(nullptr);
    return ok;
}

// FAT16 to FAT32: the plan put FAT copy 0 at the new reserved end and the old
// root region just before the new data region. The FATs are rebuilt with
// 32-bit entries, and the root directory gets a cluster chain.
bool FATResizer::convert() {
    const u32 newN = to.newClusterCount;
    logAt(LOG_INFO)->str("new_clustercount: ").num(newN).endl();
    if (!fatCopiesInPlace(2)) return false;

    std::vector<u8> boot(bs, 0);
    if (dev->read(0, 1, boot.data()) != 1) return fail("Unable to read boot sector ", 0);
    std::vector<u8> root;
    ConvertedFat f;
    u32 used = 0;
    if (!readOldRegions(root, f) || !chainRoot(root.size(), f, &used)) return false;
    f.media = f.oldEntry(0) & 0xFF;

    logAt(LOG_INFO)->str("Creating PMem, size = ").num(u64(FAT32_CHUNK) * bs).endl();
    Ref<PMem> mem = PMem::create(u64(FAT32_CHUNK) * bs);
    if (!mem || !dev->attachSharedBuffer(mem))
        return fail("No transfer memory for the FAT conversion, blocks ", FAT32_CHUNK);
    u8* buf = mem->data();
    bool ok = writeConvertedFats(buf, f) && writeRootClusters(buf, root, f.chain);
    if (ok) {
        // A fresh FSInfo sector with the free count and no next-free hint.
        FATFsInfo::build(buf, bs, newN - used - u32(f.chain.size()), FATFsInfo::UNKNOWN);
        if (dev->writeShared(1, 1, 0) != 1) ok = fail("Unable to write FSInfo sector ", 1);
    }
    if (ok) {
        u8* b = boot.data();
        convertBootSector(b, to, f.chain.front());
        logAt(LOG_INFO)->str("First cluster of root dir: ").num(f.chain.front()).endl();
        Mem::copy(b, buf, bs);
        if (dev->writeShared(0, 1, 0) != 1 || dev->writeShared(6, 1, 0) != 1)
            ok = fail("Unable to write boot sector ", 0);
    }
    dev->attachSharedBuffer(nullptr);
    // The object still describes the FAT16 layout: it reads and writes no FAT any more.
    fs.fatCaches.clear();
    fs.window = std::make_unique<SectorWindow>(dev);
    fs.mounted = 0;
    return ok;
}

// The old root region and the old FAT, as far as it holds entries.
bool FATResizer::readOldRegions(std::vector<u8>& root, ConvertedFat& f) {
    const u32 R = to.newReserved;
    const u32 rootSectors = u32((u64(g.rootEntries) * FATDirectoryEntry::SIZE + bs - 1) / bs);
    u64 rootAt = R + u64(g.fatCount) * to.newFatSize - rootSectors;
    root.assign(size_t(rootSectors) * bs, 0);
    if (rootSectors && dev->read(rootAt, rootSectors, root.data()) != rootSectors)
        return fail("Unable to read root directory at sector ", rootAt);
    f.n = g.clusterCount();
    u32 oldFatSectors = u32(((u64(f.n) + 2) * 2 + bs - 1) / bs);
    if (oldFatSectors > g.fatSize) oldFatSectors = g.fatSize;
    f.oldFat.assign(size_t(oldFatSectors) * bs, 0);
    if (dev->read(R, oldFatSectors, f.oldFat.data()) != oldFatSectors) return fail("Unable to read FAT at sector ", R);
    return true;
}

// The root directory's chain: the first free clusters. used counts the
// clusters in use on the way.
bool FATResizer::chainRoot(u64 rootBytes, ConvertedFat& f, u32* used) {
    u32 clusterBytes = g.sectorsPerCluster * bs;
    u32 rootClusters = (u32(rootBytes) + clusterBytes - 1) / clusterBytes;
    if (rootClusters == 0) rootClusters = 1;
    for (u64 c = 2; c < u64(to.newClusterCount) + 2; c++) {
        bool isFree = c >= u64(f.n) + 2 || f.oldEntry(u32(c)) == 0;
        if (!isFree) (*used)++;
        else if (f.chain.size() < rootClusters) f.chain.push_back(u32(c));
    }
    if (f.chain.size() < rootClusters) {
        logAt(LOG_ERROR)->str("No room for the root directory of the converted volume").endl();
        return false;
    }
    return true;
}

// The new reserved sectors cleared, then every FAT copy written with 32-bit
// entries through the shared buffer.
bool FATResizer::writeConvertedFats(u8* buf, const ConvertedFat& f) {
    const u32 R = to.newReserved;
    const u32 newFat = to.newFatSize;
    bool ok = true;
    // Reserved sectors the old volume did not have hold nothing.
    Mem::zero(buf, size_t(FAT32_CHUNK) * bs);
    for (u64 s = g.reservedSectors; ok && s < R;) {
        u32 k = u32(R - s < FAT32_CHUNK ? R - s : FAT32_CHUNK);
        if (dev->writeShared(s, k, 0) != k) ok = fail("Write error while clearing reserved sectors at ", s);
        s += k;
    }
    const u32 perSector = bs / 4;
    const u64 lastEntry =
        u64(f.n) + 2 > f.chain.back() + 1u ? u64(f.n) + 2 : u64(f.chain.back()) + 1;  // entries past it are 0
    for (u32 c = 0; ok && c < g.fatCount; c++) {
        u64 base = R + u64(c) * newFat;
        for (u64 s = 0; ok && s < newFat;) {
            u32 k = u32(newFat - s < FAT32_CHUNK ? newFat - s : FAT32_CHUNK);
            Mem::zero(buf, size_t(k) * bs);
            u64 firstE = s * perSector;
            for (u64 e = firstE; e < firstE + u64(k) * perSector && e < lastEntry; e++)
                putLE32(buf + (e - firstE) * 4, f.newEntry(u32(e)));
            u32 written = dev->writeShared(base + s, k, 0);
            if (written != k) {
                logAt(LOG_WARNING)->str("Write error while updating FAT. # of errors: ").num(k - written).endl();
                ok = false;
            }
            s += k;
        }
    }
    return ok;
}

// The root directory's bytes go to its new clusters, the rest of them cleared.
bool FATResizer::writeRootClusters(u8* buf, const std::vector<u8>& root, const std::vector<u32>& chain) {
    const u32 spc = g.sectorsPerCluster;
    const u32 clusterBytes = spc * bs;
    u64 rootData = root.size();
    bool ok = true;
    for (size_t i = 0; ok && i < chain.size(); i++) {
        u64 at = to.newFirstDataSector + u64(chain[i] - 2) * spc;
        Mem::zero(buf, clusterBytes);
        u64 from = u64(i) * clusterBytes;
        if (from < rootData)
            Mem::copy(root.data() + from, buf, size_t(rootData - from < clusterBytes ? rootData - from : clusterBytes));
        if (dev->writeShared(at, spc, 0) != spc) ok = fail("Unable to write root directory at sector ", at);
    }
    return ok;
}

bool FATFileSystem::resize(u64 newSize, u32* progressDone, u32* progressTotal) {
    if (!mounted || !fatReadable()) return false;
    FATGeometry g = geometry();
    FATGrowth to = growFATLayout(g, newSize);
    bool fat32Variant = getType() == FS_FAT32;
    bool fits =
        to.kind != FAT_GROW_NONE && volume->blockCount() >= to.newSize && (to.kind == FAT_GROW_FAT32) == fat32Variant;
    if (!fits) {
        logAt(LOG_WARNING)->str("FAT volume not resized to ").num(newSize).endl();
        return false;
    }
    FATResizer resizer(*this, to);
    return resizer.run(progressDone, progressTotal);
}
