#pragma once
#include "copycore/areas/FileExtent.h"
#include "platform/blockdevsvc/BlockDev.h"

// The file-system facts of one volume: name, label, sizes in sectors, two
// status codes, the dirty flag, and where files lie on the device.
class VolumeInfo : public virtual Object {
public:
    // fileAreas errors.
    static constexpr u32 OK = 0;
    static constexpr u32 NOT_FOUND = 1;
    static constexpr u32 NO_EXTENTS = 3;

    VolumeInfo() = default;
    // The extents of every file matching the pattern ('*' within a component,
    // a folder collects all files below it); null on error.
    virtual Ref<FileExtentList> fileAreas(const Ref<String>& pattern, u32* error) = 0;
    virtual Ref<String> label() = 0;
    virtual u64 sizeSectors() = 0;
    virtual u64 freeSectors() = 0;
    virtual u32 fsCodeB() = 0;
    virtual u32 fsCodeA() = 0;
    virtual Ref<String> fsName() = 0;
    virtual bool isDirty() = 0;
    virtual bool fileExists(const Ref<String>& path) = 0;

    // NTFS, then FAT, then whatever the analysers find; null only without memory.
    static Ref<VolumeInfo> createFromDevice(const Ref<BlockDev>& volume);
    // The same on a thread of its own, read-only; null when it takes longer
    // than the time limit.
    static Ref<VolumeInfo> create(const Ref<BlockDev>& volume);
    // The time limit of create, in milliseconds.
    static constexpr u32 CREATE_TIMEOUT_MS = 15000;
};
