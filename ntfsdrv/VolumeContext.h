#pragma once
#include "DevAdapter.h"

class ClusterBitmap;
class UpcaseTable;

// The volume's geometry, handed by value to every attribute object.
struct VolumeContext {
    u32 sectorsPerCluster = 0;
    u32 bytesPerSector = 0;
    s8 clustersPerIndexRecord = 0;
    u32 recordSize = 0;
    u64 clusterCount = 0;
    Ref<DevAdapter> device;
    Ref<ClusterBitmap> bitmap;
    // Null until $UpCase is loaded.
    Ref<UpcaseTable> upcase;

    // Out of line, where the classes of the bitmap and the table are complete.
    VolumeContext();
    VolumeContext(const VolumeContext& other);
    VolumeContext& operator=(const VolumeContext& other);
    ~VolumeContext();

    u32 clusterSize() const { return sectorsPerCluster * bytesPerSector; }
};
