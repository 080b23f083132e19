#pragma once
#include "platform/blockdevsvc/BlockDev.h"
#include "platform/filesvc/FileSys.h"

class FATVolume;
class W32FileSys;

// The files of one volume by handles, whoever serves them: the engine's FAT
// or NTFS driver over a device, or the host's files beneath a hosted volume
// letter. Everything above (segmented readers and writers, files, listings,
// loop-back devices) is written once against this; each backend is a small
// adapter. Paths are relative to the volume's root and use its separator;
// "" is the root. Handles are numbers from 1; 0 is failure.
class VolumeFiles : public virtual Object {
public:
    static constexpr u32 KIND_DIRECTORY = 1;
    static constexpr u32 KIND_FILE = 2;

    // Mounts a volume with the engine's own drivers: FAT first, then NTFS
    // (read-only unless writable); null when it holds neither.
    static Ref<VolumeFiles> mount(const Ref<BlockDev>& volume, bool writable);
    // Over a mounted FAT volume of the engine's own driver.
    static Ref<VolumeFiles> overFAT(const Ref<FATVolume>& volume);
    // Over a platform file system (the NTFS driver's).
    static Ref<VolumeFiles> overFileSys(const Ref<FileSys>& fs);
    // Over a hosted volume; volume 0 is drive A.
    static Ref<VolumeFiles> overHost(const Ref<W32FileSys>& fs, u32 volume);

    virtual char separator() = 0;
    // Opens an item that exists; opening creates nothing.
    virtual u32 open(const Ref<String>& path, u32 kind, bool writable) = 0;
    // Creates a file or directory in an open directory; an existing one stays.
    virtual bool create(u32 directory, const Ref<String>& name, u32 kind) = 0;
    virtual void close(u32 handle) = 0;
    // Bytes read at position; 0 at the end or when nothing could be read.
    virtual u32 read(u32 handle, u64 position, u32 n, void* dst) = 0;
    // Bytes written at position, growing the file where they reach past its
    // end; position itself lies within the file or at its end.
    virtual u32 write(u32 handle, u64 position, u32 n, const void* src) = 0;
    virtual u64 size(u32 handle) = 0;
    // Grows the file with zeros or cuts it; the size reached.
    virtual u64 setSize(u32 handle, u64 size) = 0;
    // The name of entry index of an open directory, null for one without a
    // name; false past the end of the listing.
    virtual bool entry(u32 directory, u32 index, Ref<String>* name) = 0;

    // A file, or on volumes that tell them apart by path also a directory.
    virtual bool exists(const Ref<String>& path) = 0;
    // Free space of the volume in 512-byte sectors.
    virtual u64 freeSectors() = 0;
    // name "readonly", "hidden" or "system"; value "true" sets, anything else clears.
    virtual bool setAttribute(const Ref<String>& path, const Ref<String>& name, const Ref<String>& value) = 0;
    // False when what was written could not all reach the volume.
    virtual bool flush() = 0;
    // Reads go best through one whole buffer: the volume takes no direct
    // transfers into the caller's memory.
    virtual bool readsWholeBuffers() { return false; }
};

// Opens the folder of path and creates the last component in it with kind;
// false when the folder cannot be opened.
bool createLeaf(const Ref<VolumeFiles>& files, const Ref<String>& path, u32 kind);
// Creates every folder along path (its last component excluded) that is
// missing; false when one of them cannot be opened.
bool createFolders(const Ref<VolumeFiles>& files, const Ref<String>& path);
