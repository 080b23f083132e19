#include <map>
#include <mutex>
#include "AccessorFiles.h"
#include "copycore/fs/fat/FATFileSystem.h"
#include "copycore/log/Logger.h"
#include "ntfsdrv/NTFileSystem.h"
#include "platform/winbridge/W32FileSys.h"

namespace {

// One mount of the engine's own driver per partition: every accessor made
// for it shares that mount, so that no two caches write the same sectors. The
// mount ends, and the partition's lock with it, when the last user lets go.
struct OwnMount {
    WeakRef<FATFileSystem> fat;
    WeakRef<FileSys> ntfs;
};

std::mutex mountsLock;
std::map<std::string, OwnMount>& mounts() {
    static std::map<std::string, OwnMount> m;
    return m;
}

std::string identity(const HostVolume& v) {
    return v.drivePath + "@" + std::to_string(v.start) + "+" + std::to_string(v.length);
}

}  // namespace

Ref<FileAccessorFactory> createOwnDriverAccessor(const HostVolume& partition) {
    std::lock_guard<std::mutex> g(mountsLock);
    std::string key = identity(partition);
    auto it = mounts().find(key);
    if (it != mounts().end()) {
        if (Ref<FATFileSystem> fat = it->second.fat.get()) return FileAccessorFactory::createFAT(fat);
        if (Ref<FileSys> ntfs = it->second.ntfs.get()) return FileAccessorFactory::createFileSys(ntfs);
        mounts().erase(it);
    }
    Ref<BlockDev> dev = W32FileSys::openPartition(partition);
    if (!dev) {
        logAt(LOG_WARNING)->str("Volume ").chr(partition.letter).str(": is in use").endl();
        return nullptr;
    }
    OwnMount m;
    Ref<FileAccessorFactory> accessor;
    if (Ref<FATFileSystem> fat = FATFileSystem::checkMount(dev)) {
        m.fat = fat;
        accessor = FileAccessorFactory::createFAT(fat);
    } else if (Ref<FileSys> ntfs = NTFileSystem::create(dev, true)) {
        m.ntfs = ntfs;
        accessor = FileAccessorFactory::createFileSys(ntfs);
    } else {
        logAt(LOG_WARNING)->str("Volume ").chr(partition.letter).str(": holds no FAT or NTFS file system").endl();
        return nullptr;
    }
    mounts()[key] = m;
    return accessor;
}
