#include "FileAccessorFactory.h"
#include "copycore/fs/fat/FATFileSystem.h"
#include "ntfsdrv/NTFileSystem.h"

Ref<FileAccessorFactory> FileAccessorFactory::mount(const Ref<BlockDev>& volume, bool writable) {
    if (!volume) return nullptr;
    if (Ref<FATFileSystem> fat = FATFileSystem::checkMount(volume)) return createFAT(fat);
    if (Ref<FileSys> ntfs = NTFileSystem::create(volume, writable)) return createFileSys(ntfs);
    return nullptr;
}
