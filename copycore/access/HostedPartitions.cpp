#include <map>
#include <mutex>
#include "AccessorFiles.h"
#include "copycore/log/Logger.h"
#include "platform/winbridge/W32FileSys.h"

namespace {

// One mount of the engine's own driver per partition: every accessor made
// for it shares that mount, so that no two caches write the same sectors. The
// mount ends, and the partition's lock with it, when the last user lets go.
std::mutex mountsLock;
std::map<std::string, WeakRef<VolumeFiles>>& mounts() {
    static std::map<std::string, WeakRef<VolumeFiles>> m;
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
        if (Ref<VolumeFiles> files = it->second.get()) return FileAccessorFactory::create(files);
        mounts().erase(it);
    }
    Ref<BlockDev> dev = W32FileSys::openPartition(partition);
    if (!dev) {
        logAt(LOG_WARNING)->str("Volume ").chr(partition.letter).str(": is in use").endl();
        return nullptr;
    }
    Ref<VolumeFiles> files = VolumeFiles::mount(dev, true);
    if (!files) {
        logAt(LOG_WARNING)->str("Volume ").chr(partition.letter).str(": holds no FAT or NTFS file system").endl();
        return nullptr;
    }
    mounts()[key] = WeakRef<VolumeFiles>(files);
    return FileAccessorFactory::create(files);
}
