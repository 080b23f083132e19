#pragma once
#include "FileAccessorFactory.h"
#include "copycore/fs/fat/FATTypes.h"

class W32FileSys;
struct HostVolume;

// The platform file objects handed out by openFile, and the entry object of
// every directory iterator.
Ref<File> createFATAccessorFile(const Ref<FATStreamAccess>& stream, const Ref<String>& path);
Ref<File> createFileSysAccessorFile(const Ref<FileSys>& fs, u32 handle, const Ref<String>& path);
Ref<File> createW32AccessorFile(const Ref<W32FileSys>& fs, u32 handle, const Ref<String>& path);

Ref<DirIterator> createFATDirIterator(const Ref<FATDirListing>& listing);
Ref<DirIterator> createFileSysDirIterator(const Ref<FileSys>& fs, u32 handle);
Ref<DirIterator> createW32DirIterator(const Ref<W32FileSys>& fs, u32 handle);

// The engine's own FAT or NTFS driver over a hosted partition that no mount
// holds, one mount per partition shared by all its accessors; null when the
// partition cannot be locked or holds neither.
Ref<FileAccessorFactory> createOwnDriverAccessor(const HostVolume& partition);
