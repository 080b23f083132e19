#pragma once
#include "copycore/streams/Filters.h"
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/filesvc/File.h"
#include "platform/filesvc/FileSys.h"

class FATVolume;
class VolumeFiles;
class W32FileSys;

// One entry of a directory listing: only its name.
class DirEntry : public virtual Object {
public:
    virtual Ref<String> name() = 0;
};

class DirIterator : public virtual Object {
public:
    // The next entry; null after the last, and from then on.
    virtual Ref<DirEntry> next() = 0;
};

// File access by path on one volume, the one door to files whoever serves
// them: the engine's FAT or NTFS driver over a device, or the host's files
// beneath a hosted volume letter. Paths are relative to the volume's root;
// callers build them with joinPath of the same object, which knows the
// volume's separator.
class FileAccessorFactory : public virtual Object {
public:
    // Mounts a volume with the engine's own drivers: FAT first, then NTFS
    // (read-only unless writable); null when it holds neither.
    static Ref<FileAccessorFactory> mount(const Ref<BlockDev>& volume, bool writable);
    // Over the files of any volume.
    static Ref<FileAccessorFactory> create(const Ref<VolumeFiles>& files);
    // Over a mounted FAT volume of the engine's own driver.
    static Ref<FileAccessorFactory> createFAT(const Ref<FATVolume>& volume);
    // Over a platform file system (the NTFS driver's).
    static Ref<FileAccessorFactory> createFileSys(const Ref<FileSys>& fs);
    // Over a hosted volume; volume 0 is drive A.
    static Ref<FileAccessorFactory> createW32(const Ref<W32FileSys>& fs, u32 volume);

    // Always a reader: a missing file reads as empty data.
    virtual Ref<InFilter> openRead(const Ref<String>& path) = 0;
    // Creates the folders along the path and a writer that starts the file
    // anew, continuing in segment files before a segment would reach
    // maxSegmentBytes (low 32 bits); null when a folder cannot be had.
    virtual Ref<OutFilter> openWrite(const Ref<String>& path, u64 maxSegmentBytes) = 0;
    virtual Ref<DirIterator> openDirectory(const Ref<String>& path) = 0;
    virtual Ref<String> joinPath(const Ref<String>& dir, const Ref<String>& name) = 0;
    virtual bool exists(const Ref<String>& path) = 0;
    // Free space of the volume in 512-byte sectors.
    virtual u64 freeSectors() = 0;
    // name "readonly", "hidden" or "system"; value "true" sets, anything else clears.
    virtual bool setAttribute(const Ref<String>& path, const Ref<String>& name, const Ref<String>& value) = 0;
    // False when what was written could not all reach the volume.
    virtual bool flush() = 0;
    // flags: bit 0 writable, bit 1 create when missing.
    virtual Ref<File> openFile(const Ref<String>& path, u32 flags) = 0;
};

// dir, one separator, name: trailing separators of dir and leading ones of
// name are dropped first.
Ref<String> joinWith(const Ref<String>& dir, const Ref<String>& name, char separator);

// Whether a name taken from outside can stand as one component of a path:
// not empty, no separator, no ':' (drive letters and data streams), no NUL
// or other control character, not "." or "..", shorter than 256 bytes.
bool isSafePathComponent(const Ref<String>& name);

// Segment k of a logical file: the path itself for 0, else path "." hex(k).
Ref<String> segmentName(const Ref<String>& path, u32 k);
