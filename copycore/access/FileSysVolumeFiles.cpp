/*
 * Maps handle based volume access onto a platform file system, whose own handles are passed
 * through unchanged, so no table is kept here. Reads are cut to the file's size and writes first
 * enlarge the file, with the transfer shortened to whatever room was gained. Paths are rooted on
 * the way in, whereas create takes a bare name inside an open directory. Calls without a handle
 * argument open one for themselves and close it before they return.
 */
#include "VolumeFiles.h"

namespace {

// The NTFS driver's file system: paths from its root begin with "/", and a
// write grows the file first, as the driver writes only within it.
class FileSysVolumeFiles : public VolumeFiles {
public:
    explicit FileSysVolumeFiles(const Ref<FileSys>& fs) : fs(fs) {}

    char separator() override { return '/'; }
    u32 open(const Ref<String>& path, u32 kind, bool writable) override {
        return fs->openPath(rooted(path), kind, writable);
    }
    bool create(u32 directory, const Ref<String>& name, u32 kind) override {
        return fs->createPath(directory, name, kind) != 0;
    }
    void close(u32 handle) override { fs->close(handle); }
    u32 read(u32 handle, u64 position, u32 n, void* dst) override {
        u64 size = fs->size(handle);
        // Also keeps the subtraction below from wrapping, as it runs only when position is less
        // than size.
        if (position >= size) return 0;
        if (u64(n) > size - position) n = u32(size - position);
        u32 k = fs->read(handle, dst, position, n);
        return k > n ? n : k;
    }
    u32 write(u32 handle, u64 position, u32 n, const void* src) override {
        // With a size of 1000, a write of 300 bytes at 900 asks for 1200. If 1100 is reached, 200
        // bytes are written; if the file cannot grow past 900, nothing is. A write that ends
        // within the file leaves its size alone.
        if (position + n > fs->size(handle)) {
            u64 reached = fs->setSize(handle, position + n);
            if (reached <= position) return 0;
            if (position + n > reached) n = u32(reached - position);
        }
        u32 k = fs->write(handle, src, position, n);
        // The caller advances by this count, so it is held to the number of bytes really offered.
        return k > n ? n : k;
    }
    u64 size(u32 handle) override { return fs->size(handle); }
    u64 setSize(u32 handle, u64 size) override { return fs->setSize(handle, size); }
    bool entry(u32 directory, u32 index, Ref<String>* name) override {
        // The count alone ends the listing. An index within it whose item is missing gives true
        // with a null name, which lets an iterator step over the gap and go on.
        if (index >= fs->entryCount(directory)) return false;
        Ref<ItemInfo> item = fs->entry(directory, index);
        *name = item ? item->name() : nullptr;
        return true;
    }

    bool exists(const Ref<String>& path) override {
        Ref<String> p = rooted(path);
        u32 h = fs->openPath(p, FileSys::KIND_FILE, false);
        // Tried second, so that a folder is found as well as a file; one handle at most is open
        // when the close is reached.
        if (!h) h = fs->openPath(p, FileSys::KIND_DIRECTORY, false);
        if (!h) return false;
        fs->close(h);
        return true;
    }
    u64 freeSectors() override {
        u32 h = fs->openPath(nullptr, FileSys::KIND_VOLUME, false);
        if (!h) return 0;
        u64 c = fs->capacity(h);
        u64 u = fs->size(h);
        fs->close(h);
        // Bytes not in use, shifted right by 9 to count 512-byte sectors: 10240 free bytes give
        // 20. Where the size is not below the capacity the answer is 0.
        return c > u ? (c - u) >> 9 : 0;
    }
    bool setAttribute(const Ref<String>& path, const Ref<String>& name, const Ref<String>& value) override {
        Ref<String> p = rooted(path);
        u32 h = fs->openPath(p, FileSys::KIND_FILE, true);
        if (!h) h = fs->openPath(p, FileSys::KIND_DIRECTORY, true);
        if (!h) return false;
        const char* attribute = nullptr;
        if (name && name->equals("readonly")) attribute = "system";
        else if (name && name->equals("hidden")) attribute = "hidden";
        bool ok = false;
        if (attribute) {
            u8 on = value && value->equals("true") ? 1 : 0;
            // The file system answers 0 for success, the reverse of the bool returned here.
            ok = fs->setAttribute(h, String::create(attribute), &on, 1) == 0;
        }
        fs->close(h);
        return ok;
    }
    bool flush() override {
        // Flushing acts on the volume and not on one file, hence the null path and KIND_VOLUME; if
        // that handle cannot be had, the flush counts as failed.
        u32 h = fs->openPath(nullptr, FileSys::KIND_VOLUME, false);
        if (!h) return false;
        bool ok = fs->flush(h);
        fs->close(h);
        return ok;
    }

private:
    static Ref<String> rooted(const Ref<String>& path) {
        // A null path is taken as an empty one, so callers may pass null; "a/b" becomes "/a/b".
        Ref<String> p = path ? path : String::create("");
        return p->charAt(0) == '/' ? p : String::create("/")->concat(p);
    }
    Ref<FileSys> fs;
};

}  // namespace

Ref<VolumeFiles> VolumeFiles::overFileSys(const Ref<FileSys>& fs) {
    return fs ? Ref<VolumeFiles>(new FileSysVolumeFiles(fs)) : nullptr;
}
