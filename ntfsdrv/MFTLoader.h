#pragma once
#include "ClusterBitmap.h"
#include "FileRecord.h"
#include "RecordCache.h"

// The volume's MFT as the directory and file objects reach it: records
// through the cache, the cluster bitmap, the label and flags of $Volume.
class MFTLoader : public virtual Object {
public:
    struct Geometry {
        u32 sectorsPerCluster = 0;
        u32 bytesPerSector = 0;
        u32 recordSize = 0;
        s8 clustersPerIndexRecord = 0;
        u64 mftFirstSector = 0;
        u64 totalSectors = 0;
        bool writable = false;
    };

    // Loads what the mount needs; isLoaded() tells whether that worked.
    static Ref<MFTLoader> create(const Ref<DevAdapter>& device, const Geometry& geometry);

    bool readRecord(u32 n, u8* buffer);
    // Nothing of the MFT is changed yet, so nothing waits to be written.
    void flushAll() {}

    bool isLoaded() const { return loaded; }
    Ref<ClusterBitmap> clusterBitmap() const { return bitmap; }
    Ref<String> volumeLabel() const { return label; }
    u16 volumeFlags() const { return flags; }
    const VolumeContext& context() const { return vc; }
    u32 mirrorCount() const { return mirrors; }
    u64 mftRecordCount() const;
    const RecordCache& cache() const { return records; }

private:
    MFTLoader() = default;
    bool load(const Geometry& g);
    bool loadVolume();

    VolumeContext vc;
    Geometry geometry;
    Ref<AttrStream> mftData;
    Ref<ClusterBitmap> bitmap;
    RecordCache records;
    u32 mirrors = 4;
    Ref<String> label;
    u16 flags = 0;
    bool loaded = false;
};
