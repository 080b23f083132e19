#pragma once
#include "BitmapAttr.h"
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
    // Takes the record into the cache, where it waits for the flush.
    bool writeRecord(u32 n, const u8* buffer);
    // A free record number from 24 up, its bit set, and the sequence number
    // its reuse carries; 0 when the MFT cannot give one.
    u32 allocateRecord(u16& sequence);
    // Clears the record's in-use flag, advances its sequence number and
    // clears its bit.
    bool freeRecord(u32 n);
    // Writes back every dirty record; false when one could not be written.
    bool flushAll();
    // False, with a log line, when $MFT continues through an attribute list
    // and no reserved record is left for its next extent: such a volume is
    // not written at all.
    bool canGrowMft();
    ~MFTLoader();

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
    bool loadUpcase();
    bool growMft(u64 records);
    bool saveMftAttributes();
    void setMftSizes(std::vector<u8>& first) const;
    std::vector<u8> mftExtent(const std::vector<u8>& like, u64 fromVcn) const;
    u32 findExtentRecord(u16& sequence);
    bool hasExtentRecord();
    bool addMftExtent(FileRecord& r0, const std::vector<u8>& last);

    VolumeContext vc;
    Geometry geometry;
    Ref<AttrStream> mftData;
    Ref<AttrStream> mirrorData;
    Ref<BitmapAttr> recordBitmap;
    bool mftExtents = false;
    Ref<ClusterBitmap> bitmap;
    RecordCache records;
    u32 mirrors = 4;
    Ref<String> label;
    u16 flags = 0;
    bool loaded = false;
};
