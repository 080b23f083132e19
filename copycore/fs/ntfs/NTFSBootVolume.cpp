#include "NTFSBootVolume.h"
#include <algorithm>
#include <vector>
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"

bool NTFSBootFields::parse(const u8* data, u32 bytes, NTFSBootFields* out) {
    if (!data || bytes < 56 || Mem::compare(data + 3, "NTFS    ", 8) != 0) return false;
    u32 bps = getLE16(data + 0x0B);
    if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
    u32 spc = data[0x0D];
    if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0) return false;
    if (!out) return true;
    out->bytesPerSector = bps;
    out->sectorsPerCluster = spc;
    out->totalSectors = getLE64(data + 0x28);
    out->mftCluster = getLE64(data + 0x30);
    // Fields beyond the bytes given read as 0: a probe may see only 56 bytes.
    out->mftMirrCluster = bytes >= 0x40 ? getLE64(data + 0x38) : 0;
    out->clustersPerRecord = bytes > 0x40 ? s8(data[0x40]) : 0;
    Mem::zero(out->serial, 8);
    if (bytes >= 0x50) Mem::copy(data + 0x48, out->serial, 8);
    return true;
}

u32 NTFSBootFields::recordSize() const {
    u64 size;
    if (clustersPerRecord < 0) {
        u32 shift = u32(-s32(clustersPerRecord));
        if (shift > 16) return 0;
        size = u64(1) << shift;
    } else {
        size = u64(u32(clustersPerRecord)) * sectorsPerCluster * bytesPerSector;
    }
    // Update sequences protect 512-byte pieces; records beyond 64 KiB do not occur.
    if (size < 512 || size > 0x10000 || size % 512) return 0;
    return u32(size);
}

namespace {
class BootVolume : public NTFSBootVolume {
public:
    BootVolume(const Ref<BlockDev>& dev, const NTFSBootFields& f, u32 rs)
        : dev(dev), f(f), rsize(rs), cluster(size_t(f.sectorsPerCluster) * f.bytesPerSector) {}

    Ref<BlockDev> device() override { return dev; }
    const NTFSBootFields& fields() override { return f; }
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
        cached = ALL_ONES64;
        if (lcn >= deviceClusters()) return false;
        u32 spc = f.sectorsPerCluster;
        if (dev->read(lcn * spc, spc, cluster.data()) != spc) return false;
        cached = lcn;
        return true;
    }

    u32 readCluster(void* dst, u32 length, u64 lcn, u32 offset) override {
        if (offset >= cluster.size() || !loadCluster(lcn)) return 0;
        u32 n = std::min<u32>(length, u32(cluster.size()) - offset);
        Mem::copy(cluster.data() + offset, dst, n);
        return n;
    }

    u32 writeCluster(const void* src, u32 length, u64 lcn, u32 offset) override {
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
        putLE64(v, clusters * f.sectorsPerCluster);
        return writeCluster(v, 8, 0, NTFS_BOOT_TOTAL_SECTORS) == 8;
    }

    bool copyBootSectorTo(u64 block) override {
        if (block >= dev->blockCount() || !loadCluster(0)) return false;
        std::vector<u8> sector(cluster.begin(), cluster.begin() + f.bytesPerSector);
        return dev->write(block, 1, sector.data()) == 1;
    }

private:
    Ref<BlockDev> dev;
    NTFSBootFields f;
    u32 rsize;
    std::vector<u8> cluster;
    u64 cached = ALL_ONES64;
};
}

Ref<NTFSBootVolume> NTFSBootVolume::create(const Ref<BlockDev>& device, const u8* bootSector, u32 bytes) {
    NTFSBootFields f;
    if (!device || !NTFSBootFields::parse(bootSector, bytes, &f)) return nullptr;
    u32 rs = f.recordSize();
    if (rs == 0) {
        logAt(LOG_ERROR)->str("NTFS: unusable MFT record size ").hex().num(u8(f.clustersPerRecord)).endl();
        return nullptr;
    }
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
