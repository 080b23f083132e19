/*
 * Turns an open handle of a VolumeFiles into the objects that callers use: a File with a read and
 * write position of its own, or an iterator over a directory's entries. VolumeFiles calls take an
 * explicit position, so the file object keeps the running one and moves it by what each transfer
 * achieved. Both kinds of object own their handle from construction and give it back in their
 * destructor, holding a reference to the volume so that it is still there to take the handle.
 */
#include "AccessorFiles.h"

namespace {

// A file of the volume by its handle, with a position of its own; its names
// are taken from the path.
class AccessorFile : public File {
public:
    // Not inlined: GCC misreads the virtual bases' offsets in an inlined construction.
    [[gnu::noinline]] AccessorFile(const Ref<VolumeFiles>& files, u32 handle, const Ref<String>& path)
        : files(files), handle(handle), filePath(path ? path : String::create("")) {}
    ~AccessorFile() override { files->close(handle); }
    Ref<String> name() override {
        u32 at = lastSlash();
        return at == ALL_ONES32 ? filePath : filePath->substring(at + 1);
    }
    Ref<String> path() override { return filePath; }
    Ref<String> parentPath() override {
        u32 at = lastSlash();
        return at == ALL_ONES32 ? filePath : filePath->substring(0, at);
    }
    u32 kind() override { return 2; }
    Ref<File> asFile() override { return Ref<File>(this); }
    Ref<Object> asDirectory() override { return nullptr; }
    Ref<Object> asLink() override { return nullptr; }

    u32 read(void* dst, u32 n) override {
        u32 k = files->read(handle, pos, n, dst);
        // A count above the request is cut to n, so pos cannot move further than the caller's
        // buffer reaches.
        if (k > n) k = n;
        pos += k;
        return k;
    }
    u32 write(const void* src, u32 n) override {
        u32 k = files->write(handle, pos, n, src);
        if (k > n) k = n;
        pos += k;
        return k;
    }
    // Any offset is accepted here without a look at the size; whether it can be used shows at the
    // next read or write, where the volume gets it as the position.
    u32 seek(u32 offset) override {
        pos = offset;
        return offset;
    }
    u32 position() override { return u32(pos); }
    u32 setSize(u32 size) override { return u32(files->setSize(handle, size)); }
    u64 size() override { return files->size(handle); }

private:
    // For "a/b.txt" this gives 1, from which name() takes "b.txt" and parentPath() takes "a";
    // ALL_ONES32 stands for a path without a slash.
    u32 lastSlash() const {
        const std::string& p = filePath->str();
        size_t at = p.rfind('/');
        return at == std::string::npos ? ALL_ONES32 : u32(at);
    }
    Ref<VolumeFiles> files;
    u32 handle;
    u64 pos = 0;
    Ref<String> filePath;
};

class NamedEntry : public DirEntry {
public:
    explicit NamedEntry(const Ref<String>& name) : entryName(name) {}
    Ref<String> name() override { return entryName; }

private:
    Ref<String> entryName;
};

class HandleDirIterator : public DirIterator {
public:
    HandleDirIterator(const Ref<VolumeFiles>& files, u32 handle) : files(files), handle(handle) {}
    ~HandleDirIterator() override { files->close(handle); }
    Ref<DirEntry> next() override {
        // A volume may report an entry that exists but has no name. Such an entry is stepped over,
        // while a false result ends the listing.
        Ref<String> name;
        // bounded: the listing ends, and each round moves on by one entry
        while (!ended && files->entry(handle, index, &name)) {
            index += 1;
            if (name) return Ref<DirEntry>(new NamedEntry(name));
        }
        // Kept for good, so that entries which appear later cannot restart a finished iterator.
        ended = true;
        return nullptr;
    }

private:
    Ref<VolumeFiles> files;
    u32 handle;
    u32 index = 0;
    bool ended = false;
};

}  // namespace

Ref<File> createAccessorFile(const Ref<VolumeFiles>& files, u32 handle, const Ref<String>& path) {
    return files && handle ? Ref<File>(new AccessorFile(files, handle, path)) : nullptr;
}

Ref<DirIterator> createDirIterator(const Ref<VolumeFiles>& files, u32 handle) {
    return files && handle ? Ref<DirIterator>(new HandleDirIterator(files, handle)) : nullptr;
}
