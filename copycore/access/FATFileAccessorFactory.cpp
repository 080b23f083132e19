/*
 * Serves path based file access straight from a mounted FAT volume. Reading and writing of whole
 * files go to the segment streams, while the other calls open a stream or directory on the volume
 * for the length of the call or wrap it for the caller. The factory's own state is the shared
 * volume reference, so several factories can stand over one mount.
 */
#include "AccessorFiles.h"
#include "copycore/fs/fat/FATVolume.h"

namespace {

class FATFileAccessorFactory : public FileAccessorFactory {
public:
    explicit FATFileAccessorFactory(const Ref<FATVolume>& volume) : volume(volume) {}

    Ref<InFilter> openRead(const Ref<String>& path) override { return createFATSegmentReader(volume, path); }

    Ref<OutFilter> openWrite(const Ref<String>& path, u64 maxSegmentBytes) override {
        if (!path) return nullptr;
        // Opens or creates each prefix that ends before a slash, outermost first, since a folder
        // needs its parent: "a/b/c.txt" yields "a", then "a/b". The last component is left to the
        // writer.
        for (u32 p = path->indexOf('/'); p != ALL_ONES32; p = path->indexOf('/', p + 1))
            if (!volume->openDirectory(path->substring(0, p), FAT_OPEN_WRITE | FAT_OPEN_CREATE | 1)) return nullptr;
        return createFATSegmentWriter(volume, path, maxSegmentBytes);
    }

    Ref<DirIterator> openDirectory(const Ref<String>& path) override {
        return createFATDirIterator(volume->openDirectory(path, 1));
    }

    Ref<String> joinPath(const Ref<String>& dir, const Ref<String>& name) override { return joinWith(dir, name, '/'); }

    bool exists(const Ref<String>& path) override { return bool(volume->openFile(path, 1)); }

    u64 freeSectors() override { return volume->getFreeBlocks(); }

    bool setAttribute(const Ref<String>& path, const Ref<String>& name, const Ref<String>& value) override {
        Ref<FATStreamAccess> s = volume->openFile(path, FAT_OPEN_WRITE | 1);
        if (!s) return false;
        // Once the file has opened the answer is true; the driver's handling of the name and value
        // is not reported back.
        s->setAttribute(name, value);
        return true;
    }

    bool flush() override { return volume->sync(); }

    Ref<File> openFile(const Ref<String>& path, u32) override {
        return createFATAccessorFile(volume->openFile(path, FAT_OPEN_WRITE | 1), path);
    }

private:
    Ref<FATVolume> volume;
};

}  // namespace

Ref<FileAccessorFactory> FileAccessorFactory::createFAT(const Ref<FATVolume>& volume) {
    return volume ? Ref<FileAccessorFactory>(new FATFileAccessorFactory(volume)) : nullptr;
}
