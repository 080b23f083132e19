/*
 * Serves the VolumeFiles interface from the host's own file system. A path comes in relative to
 * the volume, gets the letter prefix in hosted and goes to W32FileSys; the handle that open
 * returns is the host's own and passes unchanged through read, write, size and close. Calls that
 * take a path but return no handle, such as exists and setAttribute, open one for themselves and
 * close it before they return.
 */
#include "FileAccessorFactory.h"
#include "VolumeFiles.h"
#include "platform/winbridge/W32FileSys.h"

namespace {

// The host's files beneath one volume letter: paths "X:\folder\file".
class HostVolumeFiles : public VolumeFiles {
public:
    HostVolumeFiles(const Ref<W32FileSys>& fs, u32 volume) : fs(fs) {
        // Volume 2 gives 'A' + 2, so the prefix is "C:"; the separator is added when a path is
        // joined to it.
        char p[3] = {char('A' + u8(volume)), ':', 0};
        prefix = String::create(p);
    }

    char separator() override { return '\\'; }
    u32 open(const Ref<String>& path, u32 kind, bool writable) override {
        return fs->open(hosted(path), kind, writable);
    }
    bool create(u32 directory, const Ref<String>& name, u32 kind) override { return fs->create(directory, name, kind); }
    void close(u32 handle) override { fs->close(handle); }
    u32 read(u32 handle, u64 position, u32 n, void* dst) override {
        u32 k = fs->read(handle, position, n, dst);
        // A count above n is cut to n, so that a caller who advances by the result stays inside
        // its buffer.
        return k > n ? n : k;
    }
    u32 write(u32 handle, u64 position, u32 n, const void* src) override { return fs->write(handle, position, n, src); }
    u64 size(u32 handle) override { return fs->size(handle); }
    // The interface wants the size reached, so a failed resize reports the size the file has now.
    u64 setSize(u32 handle, u64 size) override { return fs->setSize(handle, size) ? size : fs->size(handle); }
    bool entry(u32 directory, u32 index, Ref<String>* name) override {
        if (index >= fs->entryCount(directory)) return false;
        W32DirRecord record;
        fs->entry(&record, directory, index);
        *name = record.name;
        return true;
    }

    bool exists(const Ref<String>& path) override {
        u32 h = fs->open(hosted(path), W32FileSys::KIND_FILE, false);
        if (!h) return false;
        fs->close(h);
        return true;
    }
    u64 freeSectors() override {
        u64 total = 0, free = 0;
        if (!fs->freeSpace(hosted(String::create("")), &total, &free)) return 0;
        // Bytes to 512-byte sectors, rounded down: 1,048,575 free bytes are 2047 sectors.
        return free >> 9;
    }
    bool setAttribute(const Ref<String>& path, const Ref<String>& name, const Ref<String>& value) override {
        Ref<String> p = hosted(path);
        u32 h = fs->open(p, W32FileSys::KIND_FILE, true);
        if (!h) h = fs->open(p, W32FileSys::KIND_DIRECTORY, true);
        if (!h) return false;
        bool on = value && value->equals("true");
        bool readonly = name && name->equals("readonly") && on;
        bool hidden = name && name->equals("hidden") && on;
        bool ok = fs->setAttributes(h, readonly, hidden);
        fs->close(h);
        return ok;
    }
    // Small writes (an image's container, the closing header) wait in the
    // host's page cache: the image is stored only once they are on the disk.
    bool flush() override { return fs->syncVolume(hosted(String::create(""))); }

private:
    Ref<String> hosted(const Ref<String>& path) { return joinWith(prefix, path, '\\'); }
    Ref<W32FileSys> fs;
    Ref<String> prefix;
};

}  // namespace

Ref<VolumeFiles> VolumeFiles::overHost(const Ref<W32FileSys>& fs, u32 volume) {
    return fs ? Ref<VolumeFiles>(new HostVolumeFiles(fs, volume)) : nullptr;
}
