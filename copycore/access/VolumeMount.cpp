/*
 * Probes a block device for a file system, FAT before NTFS, and wraps the first driver that
 * accepts it as VolumeFiles; the second mount puts an accessor on top, and null passes through
 * both.
 */
#include "FileAccessorFactory.h"
#include "VolumeFiles.h"
#include "copycore/fs/fat/FATFileSystem.h"
#include "ntfsdrv/NTFileSystem.h"

Ref<VolumeFiles> VolumeFiles::mount(const Ref<BlockDev>& volume, bool writable) {
    if (!volume) return nullptr;
    if (Ref<FATFileSystem> fat = FATFileSystem::checkMount(volume)) return overFAT(fat);
    if (Ref<FileSys> ntfs = NTFileSystem::create(volume, writable)) return overFileSys(ntfs);
    return nullptr;
}

Ref<FileAccessorFactory> FileAccessorFactory::mount(const Ref<BlockDev>& volume, bool writable) {
    return create(VolumeFiles::mount(volume, writable));
}
