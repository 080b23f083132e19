#pragma once
#include "FATTypes.h"
#include "copycore/fs/FSAnalyzer.h"

// File access on a mounted FAT volume, by paths relative to its root.
class FATVolume : public virtual FSAnalyzer, public virtual AreaEnumerator, public virtual Object {
public:
    // Null when the parent directory or the file is missing and not created.
    virtual Ref<FATStreamAccess> openFile(const Ref<String>& path, u32 flags) = 0;
    // Writes back every cached sector; false when the device refused a write.
    virtual bool sync() = 0;
    virtual Ref<FATDirListing> openDirectory(const Ref<String>& path, u32 flags) = 0;
    virtual bool isDirty() = 0;
};
