#pragma once
#include "ntfsdrv/NtfsBootSector.h"
#include "platform/blockdevsvc/BlockDev.h"

// The boot sector's fields as the engine takes a volume: false when the bytes
// are too few, the OEM name is not "NTFS    ", or the sector or cluster size
// is not one NTFS uses.
bool parseNtfsBootSector(const u8* data, u32 bytes, NtfsBootSector* out);

// Cluster access to one NTFS volume through a one-cluster cache.
class NTFSBootVolume : public virtual Object {
public:
    // Null when the boot sector is not NTFS, its MFT record size is unusable,
    // or the device's block size is not the volume's sector size.
    static Ref<NTFSBootVolume> create(const Ref<BlockDev>& device, const u8* bootSector, u32 bytes);

    virtual Ref<BlockDev> device() = 0;
    virtual const NtfsBootSector& fields() = 0;
    virtual u32 sectorsPerCluster() = 0;
    virtual u32 bytesPerSector() = 0;
    virtual u32 clusterBytes() = 0;
    virtual u32 recordSize() = 0;
    virtual u64 mftCluster() = 0;
    virtual u64 totalSectors() = 0;
    // The volume's cluster count, total sectors / sectors per cluster.
    virtual u64 clusterCount() = 0;
    // Clusters that lie wholly on the device; no access goes beyond them.
    virtual u64 deviceClusters() = 0;

    virtual bool loadCluster(u64 lcn) = 0;
    // Bytes copied from the cluster at offset; 0 when it cannot be loaded.
    virtual u32 readCluster(void* dst, u32 length, u64 lcn, u32 offset) = 0;
    // Bytes copied into the cluster, which is written back whole; 0 when it
    // cannot be loaded or the write fails.
    virtual u32 writeCluster(const void* src, u32 length, u64 lcn, u32 offset) = 0;
    // Writes clusters x sectors per cluster as the boot sector's total sectors.
    virtual bool setTotalSectors(u64 clusters) = 0;
    // Copies the boot sector to another block of the device (the backup).
    virtual bool copyBootSectorTo(u64 block) = 0;
};
