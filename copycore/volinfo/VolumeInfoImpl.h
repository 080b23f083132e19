#pragma once
#include "VolumeInfo.h"
#include "copycore/fs/fat/FATFileSystem.h"
#include "platform/filesvc/FileSys.h"

// The names of one folder's entries, by position.
class VolumeDirListing : public virtual Object {
public:
    // Null past the last entry.
    virtual Ref<String> entryName(u32 index) = 0;
};

// The pattern walk shared by the volumes that can list folders.
class VolumeInfoBase : public VolumeInfo {
public:
    Ref<FileExtentList> fileAreas(const Ref<String>& pattern, u32* error) override;

protected:
    // Appends the extents of the file at path, or of every file below the folder.
    virtual u32 collectExtents(const Ref<String>& path, const Ref<FileExtentList>& list) = 0;
    virtual Ref<VolumeDirListing> openListing(const Ref<String>& path) = 0;

private:
    u32 walk(const Ref<TList<Ref<String>>>& components, u32 level, const Ref<String>& path,
             const Ref<FileExtentList>& list, u32 depth);
};

class NTFSVolumeInfo : public VolumeInfoBase {
public:
    NTFSVolumeInfo(const Ref<FileSys>& fs, u32 blockSize);
    Ref<String> label() override;
    u64 sizeSectors() override { return capacityBytes >> 9; }
    u64 freeSectors() override;
    u32 fsCodeB() override { return 0; }
    u32 fsCodeA() override { return 0; }
    Ref<String> fsName() override { return String::create("NTFS"); }
    bool isDirty() override { return false; }
    bool fileExists(const Ref<String>& path) override;

protected:
    u32 collectExtents(const Ref<String>& path, const Ref<FileExtentList>& list) override;
    Ref<VolumeDirListing> openListing(const Ref<String>& path) override;

private:
    u32 collect(const Ref<String>& path, const Ref<FileExtentList>& list, u32 depth);
    u32 fileExtents(u32 handle, const Ref<FileExtentList>& list);
    Ref<FileSys> fs;
    u32 blockSize;
    u64 capacityBytes = 0;
};

class AnalyzerVolumeInfo : public VolumeInfoBase {
public:
    explicit AnalyzerVolumeInfo(const Ref<FSAnalyzer>& analyzer) : analyzer(analyzer) {}
    Ref<String> label() override;
    u64 sizeSectors() override { return analyzer ? analyzer->getTotalBlocks() : 0; }
    u64 freeSectors() override { return analyzer ? analyzer->getFreeBlocks() : 0; }
    u32 fsCodeB() override { return 3; }
    u32 fsCodeA() override { return 3; }
    Ref<String> fsName() override;
    bool isDirty() override { return false; }
    bool fileExists(const Ref<String>&) override { return false; }

protected:
    u32 collectExtents(const Ref<String>&, const Ref<FileExtentList>&) override { return NO_EXTENTS; }
    Ref<VolumeDirListing> openListing(const Ref<String>&) override { return nullptr; }
    Ref<FSAnalyzer> analyzer;
};

class FATVolumeInfo : public AnalyzerVolumeInfo {
public:
    explicit FATVolumeInfo(const Ref<FATFileSystem>& fat);
    u32 fsCodeB() override { return 0; }
    u32 fsCodeA() override { return isDirty() ? 1 : 0; }
    bool isDirty() override { return fat->isDirty(); }

protected:
    u32 collectExtents(const Ref<String>& path, const Ref<FileExtentList>& list) override;
    Ref<VolumeDirListing> openListing(const Ref<String>& path) override;

private:
    u32 collect(const Ref<String>& path, const Ref<FileExtentList>& list, u32 depth);
    Ref<FATFileSystem> fat;
};

// An NTFS volume that was not closed cleanly: nothing of it is believed.
class DirtyVolumeInfo : public VolumeInfo {
public:
    explicit DirtyVolumeInfo(const Ref<String>& name) : name(name) {}
    Ref<FileExtentList> fileAreas(const Ref<String>&, u32*) override { return nullptr; }
    Ref<String> label() override { return String::create(""); }
    u64 sizeSectors() override { return 0; }
    u64 freeSectors() override { return 0; }
    u32 fsCodeB() override { return 2; }
    u32 fsCodeA() override { return 2; }
    Ref<String> fsName() override { return name; }
    bool isDirty() override { return true; }
    bool fileExists(const Ref<String>&) override { return false; }

private:
    Ref<String> name;
};

// create with a time limit of its own.
Ref<VolumeInfo> createVolumeInfoWithin(const Ref<BlockDev>& volume, u32 timeoutMs);

// Folder trees deeper than this are not followed: a damaged volume could
// loop its folders into each other.
constexpr u32 MAX_FOLDER_DEPTH = 64;
