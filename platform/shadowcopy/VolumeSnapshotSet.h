#pragma once
#include <string>
#include <vector>
#include "../system/String.h"

// Why a snapshot set could not be made (the caller may ignore it).
struct VolumeSnapshotSetError {
    u32 code = 0;
    std::string text;
};

// Frozen copies of hosted volumes, taken at once. A volume of an image file
// is cloned copy-on-write (reflink) beside the image; the clone goes with the
// set. Volumes on block devices, and file systems without reflinks, give no
// set: the caller then locks the volume instead.
class VolumeSnapshotSet : public virtual Object {
public:
    // paths: volume paths "C:\", ...; null when any volume cannot be cloned.
    static Ref<VolumeSnapshotSet> create(const std::vector<Ref<String>>& paths, VolumeSnapshotSetError* error);
    // The host path of the clone of that volume; null when it is not in the set.
    virtual Ref<String> shadowPath(const Ref<String>& volumePath) = 0;
};
