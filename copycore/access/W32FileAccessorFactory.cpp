/*
 * Serves an accessor straight from W32FileSys beneath one volume letter, with no VolumeFiles in
 * between. Each path is joined to the letter prefix first; short operations then open and close
 * their own host handle, while streams, listings and files are handed to objects made over the
 * same file system. createW32 builds this accessor only when the engine's own driver does not take
 * the volume.
 */
#include "AccessorFiles.h"
#include "copycore/log/Logger.h"
#include "platform/winbridge/W32FileSys.h"

namespace {

class W32FileAccessorFactory : public FileAccessorFactory {
public:
    W32FileAccessorFactory(const Ref<W32FileSys>& fs, u32 volume) : fs(fs) {
        char p[3] = {char('A' + u8(volume)), ':', 0};
        prefix = String::create(p);
    }

    Ref<InFilter> openRead(const Ref<String>& path) override {
        return createW32SegmentReader(joinPath(prefix, path), fs);
    }

    Ref<OutFilter> openWrite(const Ref<String>& path, u64 maxSegmentBytes) override {
        Ref<String> q = joinPath(prefix, path);
        // Each round opens the folder before one separator and creates the next one inside it, so
        // parents come first. For "C:\a\b.img" the first round opens "C:" and creates "a"; the
        // second opens "C:\a" and creates nothing, which checks that the folder is there.
        for (u32 i = q->indexOf('\\'); i != ALL_ONES32;) {
            u32 next = q->indexOf('\\', i + 1);
            u32 dir = fs->open(q->substring(0, i), W32FileSys::KIND_DIRECTORY, true);
            if (!dir) {
                logAt(LOG_WARNING)->str("Couldn't create Duplora Images directory").endl();
                return nullptr;
            }
            // The last component is the file itself, left to the writer, and an empty name between
            // two separators is passed over.
            if (next != ALL_ONES32 && next > i + 1)
                fs->create(dir, q->substring(i + 1, next - i - 1), W32FileSys::KIND_DIRECTORY);
            fs->close(dir);
            i = next;
        }
        return createW32SegmentWriter(q, fs, maxSegmentBytes);
    }

    Ref<DirIterator> openDirectory(const Ref<String>& path) override {
        return createW32DirIterator(fs, fs->open(joinPath(prefix, path), W32FileSys::KIND_DIRECTORY, false));
    }

    Ref<String> joinPath(const Ref<String>& dir, const Ref<String>& name) override { return joinWith(dir, name, '\\'); }

    bool exists(const Ref<String>& path) override {
        u32 h = fs->open(joinPath(prefix, path), W32FileSys::KIND_FILE, false);
        if (!h) return false;
        fs->close(h);
        return true;
    }

    u64 freeSectors() override {
        u64 total = 0, free = 0;
        if (!fs->freeSpace(joinPath(prefix, String::create("")), &total, &free)) return 0;
        // The interface counts 512-byte sectors: 4096 free bytes are 8 of them.
        return free >> 9;
    }

    bool setAttribute(const Ref<String>& path, const Ref<String>& name, const Ref<String>& value) override {
        Ref<String> p = joinPath(prefix, path);
        u32 h = fs->open(p, W32FileSys::KIND_FILE, true);
        // The path may name a file or a folder; the second open is tried only when the first
        // fails.
        if (!h) h = fs->open(p, W32FileSys::KIND_DIRECTORY, true);
        if (!h) return false;
        bool on = value && value->equals("true");
        bool readonly = name && name->equals("readonly") && on;
        bool hidden = name && name->equals("hidden") && on;
        bool ok = fs->setAttributes(h, readonly, hidden);
        fs->close(h);
        return ok;
    }

    bool flush() override { return true; }

    Ref<File> openFile(const Ref<String>& path, u32) override {
        Ref<String> p = joinPath(prefix, path);
        return createW32AccessorFile(fs, fs->open(p, W32FileSys::KIND_FILE, true), path);
    }

private:
    Ref<String> prefix;
    Ref<W32FileSys> fs;
};

}  // namespace

Ref<FileAccessorFactory> FileAccessorFactory::createW32(const Ref<W32FileSys>& fs, u32 volume) {
    if (!fs) return nullptr;
    // Folders and mounted partitions are the host's to write; a partition
    // that no mount holds is the engine's.
    HostVolume partition;
    if (W32FileSys::volumeKind(char('A' + u8(volume)), &partition, nullptr) == W32FileSys::VOLUME_PARTITION)
        if (Ref<FileAccessorFactory> own = createOwnDriverAccessor(partition)) return own;
    // A partition whose own-driver mount failed ends up here too, beside the volumes that belong
    // to the host.
    return Ref<FileAccessorFactory>(new W32FileAccessorFactory(fs, volume));
}
