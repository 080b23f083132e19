#pragma once
#include "FileAccessorFactory.h"
#include "VolumeFiles.h"

struct HostVolume;

// The file object of openFile over an open handle (null when it is 0); it
// closes the handle when it goes.
Ref<File> createAccessorFile(const Ref<VolumeFiles>& files, u32 handle, const Ref<String>& path);
// The listing of an open directory handle (null when it is 0); it closes the
// handle when it goes.
Ref<DirIterator> createDirIterator(const Ref<VolumeFiles>& files, u32 handle);

// The engine's own FAT or NTFS driver over a hosted partition that no mount
// holds, one mount per partition shared by all its accessors; null when the
// partition cannot be locked or holds neither.
Ref<FileAccessorFactory> createOwnDriverAccessor(const HostVolume& partition);
