/*
 * Turns a device's first block into a checked volume geometry and an MFT loader built from it.
 * create returns an object whatever readBootSector meets, so a refused volume shows only as a null
 * loader and a false check. check tests the geometry again together with what the loader has read,
 * while usedBytes and flush work through the loader and its cluster bitmap.
 */
#include "NTVolume.h"
#include <vector>
#include "NtfsBootSector.h"
#include "NtfsLog.h"
#include "platform/system/Mem.h"

Ref<NTVolume> NTVolume::create(const Ref<DevAdapter>& device) {
    Ref<NTVolume> v(new NTVolume());
    v->device = device;
    v->readBootSector();
    return v;
}

void NTVolume::readBootSector() {
    u32 bs = device->blockSize();
    if (bs < 512 || bs > 65536) {
        ntfsLog().str("device block size ").num(bs).str(" refused").endl();
        return;
    }
    // The device reads whole blocks, so the buffer takes one block; at 512 bytes or more it covers
    // every boot sector field.
    std::vector<u8> b(bs);
    if (device->read(0, 1, b.data()) == 0) {
        ntfsLog().str("boot sector cannot be read").endl();
        return;
    }
    NtfsBootSector boot = NtfsBootSector::read(b.data(), bs);
    Mem::copy(boot.oemName, oemName, 8);
    bytesPerSector = boot.bytesPerSector;
    sectorsPerCluster = boot.sectorsPerCluster;
    totalSectors = boot.totalSectors;
    mftCluster = boot.mftCluster;
    mirrCluster = boot.mftMirrorCluster;
    clustersPerIndexRecord = boot.clustersPerIndexRecord;
    serial = boot.serialNumber();
    mftRecSize = boot.mftRecordSize();
    indexRecSize = boot.indexRecordSize();
    // A huge cluster number can wrap these products. checkGeometry compares the cluster numbers
    // instead and refuses such a volume before either product is used.
    mftSector = mftCluster * sectorsPerCluster;
    mirrSector = mirrCluster * sectorsPerCluster;
    if (!checkGeometry()) return;
    MFTLoader::Geometry g;
    g.sectorsPerCluster = sectorsPerCluster;
    g.bytesPerSector = bytesPerSector;
    g.recordSize = mftRecSize;
    g.clustersPerIndexRecord = clustersPerIndexRecord;
    g.mftFirstSector = mftSector;
    g.totalSectors = totalSectors;
    g.writable = device->isWritable();
    mft = MFTLoader::create(device, g);
    ntfsLog()
        .str("volume of ")
        .num(totalSectors)
        .str(" sectors of ")
        .num(bytesPerSector)
        .str(" bytes, ")
        .num(sectorsPerCluster)
        .str(" a cluster; records of ")
        .num(mftRecSize)
        .str(" bytes, index blocks of ")
        .num(indexRecSize)
        .endl();
}

bool NTVolume::checkGeometry() {
    if (bytesPerSector == 0 || sectorsPerCluster == 0 || bytesPerSector % 512 != 0) {
        ntfsLog()
            .str("no NTFS geometry: ")
            .num(bytesPerSector)
            .str(" bytes per sector, ")
            .num(sectorsPerCluster)
            .str(" sectors per cluster")
            .endl();
        return false;
    }
    u32 cs = clusterSize();
    // A power of two shares no bit with the value below it: 4096 & 4095 is 0, but 1536 & 1535 is
    // 1024, so 1536 is refused.
    if (cs < 512 || cs > 65536 || (cs & (cs - 1))) {
        ntfsLog().str("cluster size ").num(cs).str(" refused").endl();
        return false;
    }
    // Volume sectors may be larger than the device's blocks; counts compare in sectors.
    if (!device->setSectorSize(bytesPerSector)) {
        ntfsLog()
            .str("sector size ")
            .num(bytesPerSector)
            .str(" does not fit blocks of ")
            .num(device->blockSize())
            .endl();
        return false;
    }
    u64 sectors = device->sectorCount();
    if (totalSectors == 0 || totalSectors > sectors) {
        ntfsLog().str("volume of ").num(totalSectors).str(" sectors on a device of ").num(sectors).endl();
        return false;
    }
    // Dividing the sector count avoids the overflow that multiplying the cluster numbers could
    // bring. Cluster 0 holds the boot sector, so neither table can start there.
    if (mftCluster == 0 || mftCluster > sectors / sectorsPerCluster || mirrCluster == 0 ||
        mirrCluster > sectors / sectorsPerCluster) {
        ntfsLog().str("MFT or its mirror outside the device").endl();
        return false;
    }
    return true;
}

bool NTVolume::check() {
    if (!checkGeometry()) return false;
    if (!mft) return false;
    if (!mft->isLoaded() || !mft->clusterBitmap() || !mft->clusterBitmap()->hasData()) return false;
    // Bit 0 of the $Volume flags is the NTFS dirty mark. It does not fail the check, and a later
    // check that finds it clear leaves dirty set.
    if (mft->volumeFlags() & 0x0001) dirty = true;
    return true;
}

u64 NTVolume::usedBytes() {
    // 0 also stands for a volume whose bitmap is not there.
    if (!mft || !mft->clusterBitmap()) return 0;
    return mft->clusterBitmap()->countUsed() * clusterSize();
}

bool NTVolume::flush() {
    if (!mft) return false;
    bool ok = mft->flushAll();
    Ref<ClusterBitmap> b = mft->clusterBitmap();
    // The bitmap is flushed even when flushAll failed, because ok is tested last; swapping the
    // operands would skip it. A missing bitmap does not count as a failure.
    return (!b || b->flush()) && ok;
}
