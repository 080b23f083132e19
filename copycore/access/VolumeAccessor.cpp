/*
 * Puts one accessor over a VolumeFiles, whichever backend serves it. Streams go to the segmented
 * reader and writer, listings and open files to wrappers over the same shared files object, and
 * the remaining calls pass straight through. The factory functions at the end choose the backend;
 * createW32 first asks what kind of volume the letter stands for.
 */
#include "AccessorFiles.h"
#include "SegmentStreams.h"
#include "copycore/log/Logger.h"
#include "platform/winbridge/W32FileSys.h"

namespace {

// The one accessor: everything it does goes through the volume's files.
class VolumeAccessor : public FileAccessorFactory {
public:
    explicit VolumeAccessor(const Ref<VolumeFiles>& files) : files(files) {}

    // Opens nothing yet: the reader opens its first segment when data is first wanted, so a
    // missing file shows as no data, not as null.
    Ref<InFilter> openRead(const Ref<String>& path) override { return createSegmentReader(files, path); }

    Ref<OutFilter> openWrite(const Ref<String>& path, u64 maxSegmentBytes) override {
        if (!path) return nullptr;
        // The writer creates only the last component of a segment's path, so the folders must
        // exist before it starts.
        if (!createFolders(files, path)) {
            logAt(LOG_WARNING)->str("Couldn't create Duplora Images directory").endl();
            return nullptr;
        }
        return createSegmentWriter(files, path, maxSegmentBytes);
    }

    Ref<DirIterator> openDirectory(const Ref<String>& path) override {
        return createDirIterator(files, files->open(path, VolumeFiles::KIND_DIRECTORY, false));
    }

    Ref<String> joinPath(const Ref<String>& dir, const Ref<String>& name) override {
        return joinWith(dir, name, files->separator());
    }

    bool exists(const Ref<String>& path) override { return files->exists(path); }
    u64 freeSectors() override { return files->freeSectors(); }
    bool setAttribute(const Ref<String>& path, const Ref<String>& name, const Ref<String>& value) override {
        return files->setAttribute(path, name, value);
    }
    bool flush() override { return files->flush(); }

    Ref<File> openFile(const Ref<String>& path, u32 flags) override {
        if (!path) return nullptr;
        // Bit 0 asks for writing and bit 1 for creating: flags 3 opens for writing and creates a
        // missing file.
        bool writable = flags & 1, create = flags & 2;
        u32 h = files->open(path, VolumeFiles::KIND_FILE, writable);
        // createLeaf gives no handle and does not tell whether the file was made, so the second
        // open decides.
        if (!h && create && createLeaf(files, path, VolumeFiles::KIND_FILE))
            h = files->open(path, VolumeFiles::KIND_FILE, writable);
        return createAccessorFile(files, h, path);
    }

private:
    Ref<VolumeFiles> files;
};

}  // namespace

Ref<FileAccessorFactory> FileAccessorFactory::create(const Ref<VolumeFiles>& files) {
    return files ? Ref<FileAccessorFactory>(new VolumeAccessor(files)) : nullptr;
}

Ref<FileAccessorFactory> FileAccessorFactory::createFAT(const Ref<FATVolume>& volume) {
    return create(VolumeFiles::overFAT(volume));
}

Ref<FileAccessorFactory> FileAccessorFactory::createFileSys(const Ref<FileSys>& fs) {
    return create(VolumeFiles::overFileSys(fs));
}

Ref<FileAccessorFactory> FileAccessorFactory::createW32(const Ref<W32FileSys>& fs, u32 volume) {
    if (!fs) return nullptr;
    // Folders and mounted partitions are the host's to write; a partition
    // that no mount holds is the engine's.
    HostVolume partition;
    if (W32FileSys::volumeKind(char('A' + u8(volume)), &partition, nullptr) == W32FileSys::VOLUME_PARTITION)
        if (Ref<FileAccessorFactory> own = createOwnDriverAccessor(partition)) return own;
    // Also reached when the partition is in use or holds no file system that the engine's drivers
    // can mount.
    return create(VolumeFiles::overHost(fs, volume));
}
