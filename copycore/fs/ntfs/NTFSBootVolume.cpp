/*
 * Checks an NTFS boot sector and gives cluster access to the volume it describes. create() turns
 * away unusable input, so a BootVolume starts with a known geometry and a device whose blocks are
 * the volume's sectors. Reads and writes then go through one buffered cluster that loadCluster()
 * fills, and the boot sector methods take their bytes from cluster 0 in that buffer.
 */
#include "NTFSBootVolume.h"
#include <algorithm>
#include <vector>
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"

bool parseNtfsBootSector(const u8* data, u32 bytes, NtfsBootSector* out) {
    if (!data || bytes < 56 || !NtfsBootSector::hasNtfsName(data, bytes)) return false;
    NtfsBootSector b = NtfsBootSector::read(data, bytes);
    if (!b.hasUsualGeometry()) return false;
    if (out) *out = b;
    return true;
}

namespace {
class BootVolume : public NTFSBootVolume {
public:
    BootVolume(const Ref<BlockDev>& dev, const NtfsBootSector& f, u32 rs)
        : dev(dev), f(f), rsize(rs), cluster(size_t(f.sectorsPerCluster) * f.bytesPerSector) {}

    Ref<BlockDev> device() override { return dev; }
    const NtfsBootSector& fields() override { return f; }
    u32 sectorsPerCluster() override { return f.sectorsPerCluster; }
    u32 bytesPerSector() override { return f.bytesPerSector; }
    u32 clusterBytes() override { return u32(cluster.size()); }
    u32 recordSize() override { return rsize; }
    u64 mftCluster() override { return f.mftCluster; }
    u64 totalSectors() override { return f.totalSectors; }
    u64 clusterCount() override { return f.totalSectors / f.sectorsPerCluster; }
    u64 deviceClusters() override { return dev->blockCount() / f.sectorsPerCluster; }

    bool loadCluster(u64 lcn) override {
        if (lcn == cached) return true;
        // The read overwrites the buffer, so the old number is dropped first; a failed read then
        // leaves no cluster claimed as cached.
        cached = ALL_ONES64;
        if (lcn >= deviceClusters()) return false;
        u32 spc = f.sectorsPerCluster;
        if (dev->read(lcn * spc, spc, cluster.data()) != spc) return false;
        cached = lcn;
        return true;
    }

    u32 readCluster(void* dst, u32 length, u64 lcn, u32 offset) override {
        if (offset >= cluster.size() || !loadCluster(lcn)) return 0;
        // Stops at the cluster's end: with 4096-byte clusters, offset 4000 and length 200 give 96,
        // and the caller must ask for the rest from the next cluster.
        u32 n = std::min<u32>(length, u32(cluster.size()) - offset);
        Mem::copy(cluster.data() + offset, dst, n);
        return n;
    }

    u32 writeCluster(const void* src, u32 length, u64 lcn, u32 offset) override {
        // The device write covers the whole cluster, so the bytes around the change must be loaded
        // first.
        if (offset >= cluster.size() || !loadCluster(lcn)) return 0;
        u32 n = std::min<u32>(length, u32(cluster.size()) - offset);
        Mem::copy(src, cluster.data() + offset, n);
        u32 spc = f.sectorsPerCluster;
        if (dev->write(lcn * spc, spc, cluster.data()) != spc) {
            cached = ALL_ONES64;  // the device holds something else now
            logAt(LOG_ERROR)->str("NTFS: couldn't write cluster ").hex().num(lcn).endl();
            return 0;
        }
        return n;
    }

    bool setTotalSectors(u64 clusters) override {
        u8 v[8];
        // Only the buffer and the device get the new count; f keeps the one read at creation, and
        // so do totalSectors() and clusterCount().
        putLE64(v, clusters * f.sectorsPerCluster);
        return writeCluster(v, 8, 0, NtfsBootSector::TOTAL_SECTORS) == 8;
    }

    bool copyBootSectorTo(u64 block) override {
        // A total written just before by setTotalSectors() is in the buffer, and so in the copy.
        if (block >= dev->blockCount() || !loadCluster(0)) return false;
        std::vector<u8> sector(cluster.begin(), cluster.begin() + f.bytesPerSector);
        return dev->write(block, 1, sector.data()) == 1;
    }

private:
    Ref<BlockDev> dev;
    NtfsBootSector f;
    u32 rsize;
    std::vector<u8> cluster;
    u64 cached = ALL_ONES64;
};
}

Ref<NTFSBootVolume> NTFSBootVolume::create(const Ref<BlockDev>& device, const u8* bootSector, u32 bytes) {
    NtfsBootSector f;
    if (!device || !parseNtfsBootSector(bootSector, bytes, &f)) return nullptr;
    u32 rs = f.mftRecordSize();
    if (rs == 0) {
        logAt(LOG_ERROR)->str("NTFS: unusable MFT record size ").hex().num(u8(f.clustersPerRecord)).endl();
        return nullptr;
    }
    // Clusters are addressed as block lcn * spc, which is right only when one block is one sector.
    if (device->blockSize() != f.bytesPerSector) {
        logAt(LOG_ERROR)
            ->str("NTFS: sector size ")
            .hex()
            .num(f.bytesPerSector)
            .str(" differs from block size ")
            .num(device->blockSize())
            .endl();
        return nullptr;
    }
    return Ref<NTFSBootVolume>(new BootVolume(device, f, rs));
}
