#pragma once
#include "MFTLoader.h"

// The mounted volume: its boot sector, geometry and MFT.
class NTVolume : public virtual Object {
public:
    // Reads the boot sector and, when its geometry passes, loads the MFT.
    static Ref<NTVolume> create(const Ref<DevAdapter>& device);

    // The mount check: geometry, then the loaded MFT and bitmap; marks the
    // volume dirty when $Volume says so.
    bool check();
    bool isDirty() const { return dirty; }
    u32 clusterSize() const { return bytesPerSector * sectorsPerCluster; }
    u64 clusterCount() const { return sectorsPerCluster ? totalSectors / sectorsPerCluster : 0; }
    // Bytes of the clusters in use.
    u64 usedBytes();
    // False when something could not be written.
    bool flush();
    Ref<MFTLoader> loader() const { return mft; }
    u32 indexRecordSize() const { return indexRecSize; }
    u64 serialNumber() const { return serial; }

private:
    NTVolume() = default;
    void readBootSector();
    bool checkGeometry();

    Ref<DevAdapter> device;
    Ref<MFTLoader> mft;
    u8 oemName[8] = {};
    u32 bytesPerSector = 0;
    u32 sectorsPerCluster = 0;
    u64 totalSectors = 0;
    u64 mftCluster = 0, mftSector = 0;
    u64 mirrCluster = 0, mirrSector = 0;
    u32 mftRecSize = 0;
    u32 indexRecSize = 0;
    s8 clustersPerIndexRecord = 0;
    u64 serial = 0;
    bool dirty = false;
};
